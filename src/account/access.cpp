/*
 * Asks YouTube's player endpoint about one video and turns the answer into an access verdict or a
 * whole video record. Both entry points check the id first, then ask_player sends the request with
 * the web view's cookies and parses the body. classify_access reads the playability part, and
 * video_from_player builds the title, dates and counts around that verdict. A failed request or an
 * unreadable answer leaves as a thrown command error, while a video that can't be played is an
 * ordinary result with its kind and reason.
 */
#include "account/access.h"

#include <re2/re2.h>

#include <algorithm>

#include "account/account.h"
#include "account/session.h"
#include "core/dispatcher.h"
#include "feeds/json_path.h"
#include "feeds/links.h"
#include "feeds/renderers.h"
#include "feeds/youtube_web.h"
#include "platform/json_read.h"

namespace qm::account {
namespace {

using json_path::at;
using json_path::text_at;

// Each byte is taken as unsigned char because std::tolower is undefined for negative values, which
// UTF-8 bytes would be where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

std::string members_level(std::string_view level) {
  // The page words the "or higher" itself: "Gold (or any higher priced level)" is the level Gold.
  static const RE2 tail(R"((?i)^(.*?)\s*\(\s*or\s[^()]*\)\s*$)");
  std::string name;
  // A text that is nothing but the bracketed tail, such as "(or higher)", would leave an empty
  // name, so it is returned whole. So is "Gold (monthly)", whose bracket doesn't begin with "or".
  if (RE2::FullMatch(re2::StringPiece(level.data(), level.size()), tail, &name) && !name.empty()) return name;
  return std::string(level);
}

ojson access_json(const Access& a) {
  ojson v = ojson::object();
  v["kind"] = a.kind;
  v["reason"] = a.reason;
  v["level"] = a.level;
  v["signedIn"] = a.signedIn;
  v["starts"] = a.starts;
  v["gone"] = a.gone;
  return v;
}

std::optional<std::uint64_t> unsigned_of(const json& v) {
  // Tested before the signed case, which also accepts unsigned values, so numbers above INT64_MAX
  // survive. A floating-point number such as 12.0 gives nothing.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view s = v.get_ref<const std::string&>();
  // One plus sign is dropped; a second one fails the digit test, and a lone "+" gives nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so n cannot wrap. With n = 1844674407370955161 a next digit of 5
    // still fits, giving UINT64_MAX, while 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

Access classify_access(const json& ps_in, bool signed_in) {
  static const json empty = json::object();
  // Anything but an object is read as an empty one, which ends as kind "unknown".
  const json& ps = ps_in.is_object() ? ps_in : empty;
  std::string status = text_at(ps, {"status"});
  std::string reason = text_at(ps, {"reason"});
  if (reason.empty())
    if (const json* r = at(ps, {"errorScreen", "playerErrorMessageRenderer", "reason"})) reason = json_text(*r);
  std::string low = lower(reason);
  Access a;
  // The first match wins, so the order matters. The bot check comes before LOGIN_REQUIRED, or it
  // would be reported as a video that needs signing in. The offline status comes before the word
  // tests, so a members' stream that hasn't begun counts as offline.
  if (status == "OK") a.kind = "ok";
  else if (has(low, "not a bot")) a.kind = "unknown";
  else if (status == "LIVE_STREAM_OFFLINE") a.kind = "offline";
  // "Only available to Music Premium members" is YouTube's subscription, not
  // the channel's membership: joining the channel would not help.
  else if (has(low, "premium")) a.kind = "unavailable";
  else if (has(low, "member")) a.kind = "members";
  else if (status == "LOGIN_REQUIRED" || status.rfind("AGE_", 0) == 0 || status == "CONTENT_CHECK_REQUIRED") a.kind = "signin";
  else if (status == "ERROR" || status == "UNPLAYABLE") a.kind = "unavailable";
  else a.kind = "unknown";
  if (a.kind == "members") {
    static const RE2 level(R"((?i)members on level:\s*(.+?)\s*(?:\(or any higher level\)|\.|$))");
    std::string got;
    // For "members on level: Gold (or any higher priced level)." the pattern stops at the full
    // stop and still holds the bracket; members_level then cuts it to "Gold".
    if (RE2::PartialMatch(reason, level, &got)) a.level = members_level(got);
  }
  // starts stays 0 when the time is absent, isn't text or doesn't read as a number.
  if (a.kind == "offline")
    if (const json* t = at(ps, {"liveStreamability", "liveStreamabilityRenderer", "offlineSlate",
                                "liveStreamOfflineSlateRenderer", "scheduledStartTime"}))
      if (t->is_string())
        if (auto n = unsigned_of(*t)) a.starts = *n;
  if (a.kind == "signin" || a.kind == "unavailable") {
    // Status ERROR alone means gone; another status needs one of the words. "This is a private
    // video" under LOGIN_REQUIRED is therefore kind "signin" and gone as well.
    a.gone = status == "ERROR";
    for (const char* w : {"removed", "terminated", "no longer available", "private", "does not exist", "deleted"})
      if (has(low, w)) a.gone = true;
  }
  a.reason = a.kind == "ok" ? "" : reason;
  a.signedIn = signed_in;
  return a;
}

std::variant<ojson, std::string> video_from_player(const json& answer, const std::string& id, bool signed_in) {
  const json* ps = at(answer, {"playabilityStatus"});
  Access access = classify_access(ps ? *ps : json::object(), signed_in);
  static const json empty = json::object();
  const json* dp = at(answer, {"videoDetails"});
  const json& details = dp && dp->is_object() ? *dp : empty;
  std::string title = text_at(details, {"title"});
  // The title decides between a record and a message. A video that can't be played but has a title
  // still gives a record, with the cause under "access".
  if (title.empty()) return access.reason.empty() ? std::string("YouTube says this video isn't available.") : access.reason;
  std::string published;
  if (const json* mf = at(answer, {"microformat", "playerMicroformatRenderer"})) {
    published = text_at(*mf, {"publishDate"});
    // uploadDate steps in only when publishDate is absent or not text; an empty publishDate stays
    // empty.
    if (published.empty() && !(at(*mf, {"publishDate"}) && at(*mf, {"publishDate"})->is_string()))
      published = text_at(*mf, {"uploadDate"});
  }
  // Ten characters are taken as a bare date: "2024-05-01" becomes "2024-05-01T00:00:00Z". Longer
  // values already carry a time and are left alone.
  if (published.size() == 10) published += "T00:00:00Z";
  std::uint64_t length = 0;
  if (const json* l = at(details, {"lengthSeconds"})) length = unsigned_of(*l).value_or(0);
  std::uint64_t views = 0;
  if (const json* v = at(details, {"viewCount"})) views = unsigned_of(*v).value_or(0);
  ojson r = ojson::object();
  r["videoId"] = id;
  r["title"] = title;
  r["published"] = published;
  r["link"] = web_origin() + "/watch?v=" + id;
  r["isShort"] = false;
  r["thumbnail"] = youtube_image_url("/vi/" + id + "/hqdefault.jpg");
  r["views"] = views;
  r["duration"] = duration_text(length);
  r["channelId"] = text_at(details, {"channelId"});
  r["channelName"] = text_at(details, {"author"});
  r["membersOnly"] = access.kind == "members";
  r["access"] = access_json(access);
  return r;
}

namespace {
json ask_player(AppState& app, const std::string& id, bool& signed_in, const char* no_answer) {
  Cookies cookies = webview_cookies();
  // Read from the same cookies that sign the request, so the flag describes the session the answer
  // was given to.
  signed_in = has_login_cookie(cookies);
  auto body = innertube_post_signed_body(app, cookies, "player",
                                         {{"videoId", id}, {"contentCheckOk", true}, {"racyCheckOk", true}});
  if (!body) throw command_error(no_answer);
  std::string why;
  auto answer = platform::parse_json_bounded(*body, &why);
  if (!answer) throw command_error("YouTube sent something unexpected (" + why + ").");
  return std::move(*answer);
}
}  // namespace

// Unlike get_video this needs no title: an answer without a playability part still gives a
// verdict, "unknown".
Access video_access(AppState& app, const std::string& id) {
  if (!is_video_id(id)) throw command_error("Invalid video id.");
  bool signed_in = false;
  json answer = ask_player(app, id, signed_in, "Couldn't ask YouTube about this video.");
  const json* ps = at(answer, {"playabilityStatus"});
  return classify_access(ps ? *ps : json::object(), signed_in);
}

ojson get_video(AppState& app, const std::string& id) {
  if (!is_video_id(id)) throw command_error("That isn't a YouTube video link.");
  bool signed_in = false;
  json answer = ask_player(app, id, signed_in, "Couldn't reach YouTube.");
  auto r = video_from_player(answer, id, signed_in);
  // The message alternative is thrown first, so the std::get below always finds a record.
  if (auto* msg = std::get_if<std::string>(&r)) throw command_error(*msg);
  return std::get<ojson>(r);
}

}  // namespace qm::account
