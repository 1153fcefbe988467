// YouTube's signed-in side for tests, on the fake YouTube's own port and told
// apart by Host: Google's sign-in page (accounts.yt.localhost), and on the web
// host (www.yt.localhost) the cookies of a sign-in and a sign-out, the home
// page's configuration, the account menu and switcher, the player's answers
// for a members-only video, comments in both shapes and the create calls.
// Every signed call has its Authorization checked against the cookies it came
// with and the web origin (401 otherwise).
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_youtube.h"

namespace qm::fakes {

struct FakeAccountOptions {
  bool signin_continues = true;  // false: the sign-in page stays up
  bool menu_email = true;        // false: the account menu names no e-mail address
  bool forge = false;            // the home page holds a frame that forges an answer
  std::string create_fail;       // "", "status" (500), "html" (200, not JSON), "error" (an error without message)
  // The sign-in page tries to show the app's own page in its window: "script", "link",
  // "redirect", "form", "history" or "open", or a local picture by its key ("picture:<key>");
  // it reports itself alive (/_fake/ping) all along.
  std::string signin_attack;
  std::size_t player_depth = 0;  // the members video's player answer nested this deep (0: as usual)
};

class FakeAccount {
 public:
  explicit FakeAccount(FakeYoutube& yt);
  std::string web_base() const;       // http://www.yt.localhost:PORT
  std::string accounts_base() const;  // http://accounts.yt.localhost:PORT
  void set_options(const FakeAccountOptions& o);

  // The cookie values of a sign-in: markers that must never show up outside the cookie store.
  static constexpr const char* kSecretMark = "QMSECRET";
  static std::vector<std::string> secret_values();
  static constexpr const char* kMembersVideo = "membersVid1";
  static constexpr const char* kCommentsVideo = "commentVid1";
  static constexpr const char* kOffVideo = "offComment1";

  // Posted comments and replies ({kind, text, params, id}), every auth check ({path, ok}) and the
  // order of home-page loads, switcher reads and create calls (events).
  void note(const std::string& event);
  nlohmann::json log() const;

 private:
  Response route(const Request& r);
  bool on_web(const Request& r) const;
  bool auth_ok(const Request& r);
  bool signed_in(const Request& r) const;

  FakeYoutube& yt_;
  mutable std::mutex lock_;
  FakeAccountOptions options_;
  nlohmann::json posts_ = nlohmann::json::array();
  nlohmann::json checks_ = nlohmann::json::array();
  nlohmann::json events_ = nlohmann::json::array();  // "home", "switcher", "comment", "reply" in order
  int next_id_ = 1;
};

// The pure pieces, for unit tests of the readers.
nlohmann::json fake_watch_answer(const std::string& video_id);
nlohmann::json fake_comments_answer(const std::string& token);

}  // namespace qm::fakes
