// What YouTube says about playing one video with the session, and the video
// record of a pasted link, both from the player endpoint.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_state.h"
#include "platform/invocation.h"

namespace qm::account {

struct Access {
  std::string kind;  // ok, members, signin, unavailable, offline, unknown
  std::string reason, level;
  bool signedIn = false;
  std::uint64_t starts = 0;
  bool gone = false;
};
ojson access_json(const Access& a);

Access classify_access(const json& playability, bool signed_in);
// A level name as YouTube words it, without a trailing "(or any higher … level)".
std::string members_level(std::string_view level);
// An unsigned decimal (optional leading "+", digits only, no overflow) from a text or a number.
std::optional<std::uint64_t> unsigned_of(const json& v);
// The record of get_video, or the message it fails with.
std::variant<ojson, std::string> video_from_player(const json& answer, const std::string& video_id, bool signed_in);

Access video_access(AppState& app, const std::string& video_id);
ojson get_video(AppState& app, const std::string& video_id);

}  // namespace qm::account
