// Scripted hidden YouTube windows: a script injected into YouTube's own page
// does its work with the page's credentials and answers by navigating to a
// sentinel address that the window's navigation handler takes and cancels.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/invocation.h"
#include "platform/random.h"

namespace qm::account {

// The host every sentinel address uses; it never resolves.
inline constexpr const char* kSentinelHost = "answer.quillmoor.invalid";

// The sentinel address of one run ("https://answer.quillmoor.invalid/<token>"):
// only a navigation to it with that token answers.
std::string sentinel_address(std::string_view token);
// 32 lower-case hex digits from the system's random source ("" when it fails).
using platform::random_token;
// The value of the first query pair `d` of an address, percent-decoded ("" when none).
std::string answer_of(std::string_view url);
// What the navigation handler does with an address for the run with this token:
// not the sentinel host (allow), the sentinel with another token or path (cancel,
// no answer), or the run's own sentinel (cancel and answer).
enum class SentinelMatch { other, foreign, answer };
SentinelMatch match_sentinel(std::string_view url, std::string_view token);

// Text made JSON for a script, non-ASCII escaped, so no input can end a string.
std::string js_value(const json& v);

// The functions every script carries (guard, send, find, findAll, text, sha1,
// cfg, cookie, headers, api, start), for the given sentinel address.
std::string shared_prefix(const std::string& sentinel);

// Runs one script in a hidden window `label` on YouTube's home page, one run at
// a time across the process; the script is made for the run's sentinel address.
// Nothing on a build failure, no answer within `seconds`, or an answer that is not JSON.
std::optional<json> run_page_script(const std::string& label,
                                    const std::function<std::string(const std::string& sentinel)>& script,
                                    int seconds);

}  // namespace qm::account
