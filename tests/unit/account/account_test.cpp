// Reading the account, video access and the scripted windows' helpers: pure rules.
#include <gtest/gtest.h>

#include "account/access.h"
#include "account/account.h"
#include "account/page_script.h"

namespace qm::account {
namespace {

// The helpers take loosely shaped answers, so a value of the wrong type yields empty text or is
// skipped instead of throwing.
TEST(AccountJson, TextsAndSearches) {
  // simpleText wins when both forms are present; the runs are not added to it.
  EXPECT_EQ(json_text(json::parse(R"({"simpleText":"a","runs":[{"text":"b"}]})")), "a");
  // Of the five runs only two hold a string under "text". The object without it, the bare string
  // and the number are passed over, which leaves "b" and "d".
  EXPECT_EQ(json_text(json::parse(R"({"runs":[{"text":"b"},{"x":1},"c",{"text":5},{"text":"d"}]})")), "bd");
  EXPECT_EQ(json_text(json::parse(R"({"simpleText":5})")), "");
  EXPECT_EQ(json_text(json::parse(R"(["x"])")), "");
  // The text is appended, so what the caller already had in the string stays in front.
  std::string out = "pre-";
  append_runs_text(json::parse(R"([{"text":"1"},{"text":"2"}])"), out);
  EXPECT_EQ(out, "pre-12");
  // "b" is written first, but the parsed object iterates in key order. The search also goes down
  // through the array under "a" to reach its match.
  json v = json::parse(R"({"b":{"accountName":2},"a":[{"z":{"accountName":1}}]})");
  const json* f = find_object_with_key(v, "accountName");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["accountName"], 1);  // keys ascending: "a" before "b"
  // Keys ending in Renderer or ViewModel are gathered at different depths, through objects and
  // arrays alike. One with a space and one with a letter outside ASCII are left out, so a
  // collected key can go into a log line as it is.
  std::set<std::string> keys;
  collect_renderer_keys(json::parse(R"({"aRenderer":1,"longerRenderer":{"xViewModel":{},"bad keyRenderer":1,
    "caf\u00e9ViewModel":1},"list":[{"itemSectionRenderer":{}}]})"),
                        keys);
  EXPECT_EQ(keys, (std::set<std::string>{"aRenderer", "itemSectionRenderer", "longerRenderer", "xViewModel"}));
  // Counts characters, not bytes: two of these letters take four bytes, and a cut after two bytes
  // would have kept only one.
  EXPECT_EQ(first_chars("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
}

// The header is found although it lies inside an array of actions. Both text forms, simpleText and
// runs, are read for its fields.
TEST(AccountMenu, HeaderNamePhoto) {
  auto a = account_from_menu(json::parse(R"({"actions":[{"activeAccountHeaderRenderer":{
    "accountName":{"simpleText":"N"},"email":{"runs":[{"text":"e@x.io"}]},"channelHandle":{"simpleText":"@h"},
    "accountPhoto":{"thumbnails":[{"url":"s"},{"url":"https://l"}]}}}]})"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->signedIn);
  EXPECT_EQ(a->name, "N");
  EXPECT_EQ(a->email, "e@x.io");
  EXPECT_EQ(a->handle, "@h");
  // Of the two thumbnails the second is kept, not the first.
  EXPECT_EQ(a->photo, "https://l");
  // An account needs a name. A menu without the header gives nothing, and neither does a header
  // whose name is empty.
  EXPECT_FALSE(account_from_menu(json::parse(R"({"actions":[{"multiPageMenuRenderer":{}}]})")));
  EXPECT_FALSE(account_from_menu(json::parse(R"({"activeAccountHeaderRenderer":{"accountName":{"simpleText":""}}})")));
  EXPECT_FALSE(account_from_menu(nullptr));
  // Without the header, the object holding accountName serves.
  auto b = account_from_menu(json::parse(R"({"x":{"accountName":{"simpleText":"M"}}})"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->name, "M");
}

// The page's answer comes from a script, so its types are checked before a field is believed, and
// what is logged about it is a fixed phrase without the name or address.
TEST(AccountPage, WordsAndFields) {
  EXPECT_EQ(page_log_word(std::nullopt), "no answer");
  // Only the boolean true counts as signed in; the string "true" does not.
  EXPECT_EQ(page_log_word(json::parse(R"({"signedIn":"true"})")), "signed out");
  EXPECT_EQ(page_log_word(json::parse(R"({"signedIn":true})")), "no name");
  EXPECT_EQ(page_log_word(json::parse(R"({"signedIn":true,"name":"N"})")), "found, no email");
  EXPECT_EQ(page_log_word(json::parse(R"({"signedIn":true,"name":"N","email":"e"})")), "found, with email");
  EXPECT_FALSE(account_from_page(std::nullopt));
  // A signed-out answer is still an answer, so an account comes back, but the name that came with
  // it is dropped.
  auto out = account_from_page(json::parse(R"({"signedIn":false,"name":"N"})"));
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->signedIn);
  EXPECT_EQ(out->name, "");
  // 250 two-byte letters make 500 bytes. The limit is counted in characters, so the cut falls
  // between letters and never leaves half of one.
  std::string long_name;
  for (int i = 0; i < 250; ++i) long_name += "\xc3\xa9";
  // Fields of the wrong kind fall back to their defaults one by one, without spoiling the rest: a
  // photo that is not https is dropped, premium must be a boolean, and a numeric email becomes
  // empty.
  json in = {{"signedIn", true}, {"name", long_name}, {"photo", "http://plain"}, {"premium", "yes"}, {"email", 3}};
  auto a = account_from_page(in);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name.size(), 400u);  // 200 characters of 2 bytes
  EXPECT_EQ(a->photo, "");
  EXPECT_FALSE(a->premium);
  EXPECT_EQ(a->email, "");
}

// The direct answer has priority field by field, and the page fills what it left empty.
TEST(AccountMerge, Rules) {
  Account direct;
  direct.signedIn = true;
  direct.name = "D";
  Account page;
  page.signedIn = true;
  page.name = "P";
  page.email = "p@x.io";
  page.premium = true;
  // Both have a name, so "D" stays. The email was empty and premium false in the direct answer, so
  // these two come from the page.
  Account m = merge_accounts(direct, page);
  EXPECT_EQ(m.name, "D");
  EXPECT_EQ(m.email, "p@x.io");
  EXPECT_TRUE(m.premium);
  // A default account is signed out. Beside a direct answer it adds nothing; alone it is believed,
  // so the result is signed out as well.
  Account out;
  EXPECT_EQ(merge_accounts(direct, out).email, "");
  EXPECT_EQ(merge_accounts(direct, std::nullopt).name, "D");
  EXPECT_FALSE(merge_accounts(std::nullopt, out).signedIn);
  // With neither source the result is signed in with an empty name: not knowing who it is differs
  // from being told that nobody is signed in.
  Account none = merge_accounts(std::nullopt, std::nullopt);
  EXPECT_TRUE(none.signedIn);
  EXPECT_EQ(none.name, "");
  // The seven fields are written in a fixed order even when empty, so a reader need not test for
  // missing ones.
  EXPECT_EQ(account_json(none).dump(),
            R"({"signedIn":true,"name":"","handle":"","photo":"","email":"","byline":"","premium":false})");
}

// The value is a marker shared by the cookies made here, so that one search of a log line shows
// whether a cookie's value got into it.
SessionCookie ck(const char* n) {
  SessionCookie c;
  c.name = n;
  c.value = "QMSECRET-value";
  return c;
}

TEST(AccountLog, LinesAndTrimming) {
  PageValues v;
  v.loggedIn = LoggedIn::yes;
  v.user = "U";
  // The brackets hold four places joined by single spaces, and an absent login cookie leaves its
  // place empty. SAPISID and LOGIN_INFO with two empty places between them therefore stand three
  // spaces apart. PREF is counted in cookies=3 but not named.
  std::string line = direct_log_line(1700000000, {ck("SAPISID"), ck("LOGIN_INFO"), ck("PREF")}, v, "ok(12 bytes)",
                                     Account{true}, nullptr);
  EXPECT_EQ(line, "1700000000 cookies=3 [SAPISID   LOGIN_INFO] page_signed_in=yes session_id=yes answer=ok(12 bytes) "
                  "account=found\n");
  EXPECT_EQ(line.find("QMSECRET"), std::string::npos);
  // The keys come out sorted and include the nested bViewModel. The newline in "HTTP 401\nnext"
  // turns into a space, since an entry has to stay on one line for the trimming by lines to work.
  json answer = json::parse(R"({"zRenderer":{},"aaaRenderer":{"bViewModel":1},"shortRenderer":0})");
  line = direct_log_line(5, {ck("__Secure-3PAPISID")}, std::nullopt, "HTTP 401\nnext", std::nullopt, answer);
  EXPECT_EQ(line, "5 cookies=1 [  __Secure-3PAPISID ] page_signed_in=unknown session_id=unknown answer=HTTP 401 next "
                  "account=missing parts=aaaRenderer,bViewModel,shortRenderer,zRenderer\n");
  // Page values without a user give session_id=no, while having no page values at all, as in the
  // call before, gives unknown.
  v.user.reset();
  v.loggedIn = LoggedIn::no;
  EXPECT_NE(direct_log_line(5, {}, v, "x", std::nullopt, nullptr).find("page_signed_in=no session_id=no"),
            std::string::npos);
  // At most 60 keys.
  json many = json::object();
  for (int i = 0; i < 70; ++i) {
    std::string key = "k";
    key += std::to_string(100 + i);
    key += "Renderer";
    many[key] = 1;
  }
  // 70 distinct keys go in, k100Renderer to k169Renderer. Sixty names joined by commas make 59
  // commas, and the rest of the line has none.
  line = direct_log_line(5, {}, std::nullopt, "x", std::nullopt, many);
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 59);

  std::string thirty;
  for (int i = 1; i <= 30; ++i) thirty += "line " + std::to_string(i) + "\r\n";
  // The new entry counts towards the limit of 20 lines: 19 old ones, 12 to 30, stay in front of
  // it. CRLF endings become plain newlines on the way.
  std::string after = trimmed_log(thirty, "new\n");
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 20);
  EXPECT_EQ(after.rfind("line 12\n", 0), 0u);
  EXPECT_EQ(after.find('\r'), std::string::npos);
  // The in-app page's line is added to the text afterwards without another trim, so a log can hold
  // 21 lines.
  after += "  in-app page: no answer\n";
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 21);
  EXPECT_EQ(trimmed_log("", "x\n"), "x\n");
  // An old log without a final newline gets one, otherwise the new entry would run on from "b".
  EXPECT_EQ(trimmed_log("a\nb", "x\n"), "a\nb\nx\n");
}

TEST(Access, Classification) {
  // One playabilityStatus object and what classify_access must make of it.
  struct Case {
    const char* ps;
    const char* kind;
    const char* level;
    // Scheduled start in Unix seconds, 0 when none is given or it cannot be read as a whole
    // number, as with "18e5".
    std::uint64_t starts;
    // Set in these cases by the status ERROR, and by a reason that says the video is private or
    // was deleted, whatever the status.
    bool gone;
    // A null pointer leaves the reason unchecked; an empty string demands that it be empty.
    const char* reason;
  };
  // The reason's wording can outweigh the status: UNPLAYABLE may mean members or unavailable, and
  // LOGIN_REQUIRED may mean signin, unavailable or unknown. The level is what follows "members on
  // level:" in either letter case, without outer spaces, the final period or an "(or ..." tail. So
  // "Gold (or any higher level). Join" gives "Gold", while "Tier (2)" keeps its brackets because
  // they do not begin with "or".
  std::vector<Case> cases = {
      {R"({"status":"OK","reason":"fine"})", "ok", "", 0, false, ""},
      {R"({"status":"LOGIN_REQUIRED","reason":"Sign in to confirm you're not a bot"})", "unknown", "", 0, false,
       "Sign in to confirm you're not a bot"},
      {R"({"status":"UNPLAYABLE","reason":"Join this channel to get access to members-only content"})", "members", "",
       0, false, nullptr},
      {R"({"status":"UNPLAYABLE","reason":"Available to members on level: Gold (or any higher level). Join"})",
       "members", "Gold", 0, false, nullptr},
      {R"({"status":"UNPLAYABLE","reason":"For MEMBERS ON LEVEL:  Super Fan ."})", "members", "Super Fan", 0, false, nullptr},
      {R"({"status":"UNPLAYABLE","reason":"members on level: Tier 3"})", "members", "Tier 3", 0, false, nullptr},
      // The level's own "or higher" is the page's to word.
      {R"j({"status":"UNPLAYABLE","reason":"This video is available to this channel's members on level: Magnificent Members (or any higher priced level). Join this channel to get access."})j",
       "members", "Magnificent Members", 0, false, nullptr},
      {R"j({"status":"UNPLAYABLE","reason":"members on level: Gold (or higher)"})j", "members", "Gold", 0, false, nullptr},
      {R"j({"status":"UNPLAYABLE","reason":"members on level: Tier (2)"})j", "members", "Tier (2)", 0, false, nullptr},
      // YouTube's own subscriptions are no channel membership: YouTube's reason stands.
      {R"({"status":"UNPLAYABLE","reason":"This video is only available to Music Premium members"})", "unavailable", "", 0,
       false, "This video is only available to Music Premium members"},
      {R"({"status":"LOGIN_REQUIRED","reason":"This video is only available to YouTube Premium members"})", "unavailable", "",
       0, false, "This video is only available to YouTube Premium members"},
      {R"({"status":"ERROR","reason":"Music Premium members only"})", "unavailable", "", 0, true, nullptr},
      {R"({"status":"ERROR","reason":"Something"})", "unavailable", "", 0, true, nullptr},
      {R"({"status":"UNPLAYABLE","reason":"Not here"})", "unavailable", "", 0, false, nullptr},
      {R"({"status":"LOGIN_REQUIRED","reason":"This video is private"})", "signin", "", 0, true, nullptr},
      {R"({"status":"AGE_VERIFICATION_REQUIRED"})", "signin", "", 0, false, ""},
      {R"({"status":"CONTENT_CHECK_REQUIRED","errorScreen":{"playerErrorMessageRenderer":{"reason":{"runs":[{"text":"Was deleted"}]}}}})",
       "signin", "", 0, true, "Was deleted"},
      {R"({"status":"LIVE_STREAM_OFFLINE","liveStreamability":{"liveStreamabilityRenderer":{"offlineSlate":{"liveStreamOfflineSlateRenderer":{"scheduledStartTime":"1800000000"}}}}})",
       "offline", "", 1800000000, false, ""},
      {R"({"status":"LIVE_STREAM_OFFLINE","liveStreamability":{"liveStreamabilityRenderer":{"offlineSlate":{"liveStreamOfflineSlateRenderer":{"scheduledStartTime":"18e5"}}}}})",
       "offline", "", 0, false, ""},
      {R"({"status":"LIVE_STREAM_OFFLINE"})", "offline", "", 0, false, ""},
      {R"({"status":"WEIRD"})", "unknown", "", 0, false, ""},
      {R"([])", "unknown", "", 0, false, ""},
  };
  for (auto& c : cases) {
    // The second argument is the caller's own knowledge of the session and comes back unchanged in
    // signedIn.
    Access a = classify_access(json::parse(c.ps), true);
    EXPECT_EQ(a.kind, c.kind) << c.ps;
    EXPECT_EQ(a.level, c.level) << c.ps;
    EXPECT_EQ(a.starts, c.starts) << c.ps;
    EXPECT_EQ(a.gone, c.gone) << c.ps;
    EXPECT_TRUE(a.signedIn);
    if (c.reason) {
      EXPECT_EQ(a.reason, c.reason) << c.ps;
    }
  }
  // Text is read as a whole number across the full 64-bit range. One above the maximum is refused
  // instead of wrapping to 0, and so are empty and negative text; a leading plus is accepted.
  EXPECT_EQ(unsigned_of(json("+12")), 12u);
  EXPECT_FALSE(unsigned_of(json("18446744073709551616")));
  EXPECT_EQ(unsigned_of(json("18446744073709551615")), UINT64_MAX);
  EXPECT_FALSE(unsigned_of(json("")));
  EXPECT_FALSE(unsigned_of(json("-1")));
}

// The result is either a video object or a string with the message to show, which is why the tests
// take it out of a variant.
TEST(Access, VideoFromPlayer) {
  // Hours appear only from 3600 seconds on, and then the minutes are padded: 3723 is 1 hour, 2
  // minutes and 3 seconds, "1:02:03". Zero and unreadable lengths give empty text, not "0:00".
  for (auto [secs, text] : std::vector<std::pair<const char*, const char*>>{
           {"59", "0:59"}, {"245", "4:05"}, {"3600", "1:00:00"}, {"3723", "1:02:03"}, {"0", ""}, {"x", ""}}) {
    json a = {{"videoDetails", {{"title", "T"}, {"lengthSeconds", secs}}}};
    auto r = video_from_player(a, "abcdefghijk", false);
    ASSERT_TRUE(std::holds_alternative<ojson>(r));
    EXPECT_EQ(std::get<ojson>(r)["duration"], text) << secs;
  }
  json a = json::parse(R"({"playabilityStatus":{"status":"UNPLAYABLE","reason":"members on level: Gold."},
    "videoDetails":{"title":"T","viewCount":"77","channelId":"UCx","author":"Chan"},
    "microformat":{"playerMicroformatRenderer":{"publishDate":"2026-01-05","uploadDate":"2020-01-01"}}})");
  auto r = std::get<ojson>(video_from_player(a, "abcdefghijk", true));
  // publishDate is preferred to uploadDate, and a bare date is completed to midnight UTC.
  EXPECT_EQ(r["published"], "2026-01-05T00:00:00Z");
  // The count arrives as text and leaves as a number.
  EXPECT_EQ(r["views"], 77);
  EXPECT_EQ(r["link"], "https://www.youtube.com/watch?v=abcdefghijk");
  EXPECT_EQ(r["thumbnail"], "https://i.ytimg.com/vi/abcdefghijk/hqdefault.jpg");
  EXPECT_EQ(r["membersOnly"], true);
  EXPECT_EQ(r["access"]["level"], "Gold");
  EXPECT_EQ(r["isShort"], false);
  // The order of the fields is part of the result, so it is compared too. duration is present even
  // though this answer has no length.
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"videoId", "title", "published", "link", "isShort", "thumbnail", "views",
                                            "duration", "channelId", "channelName", "membersOnly", "access"}));
  // The reason contains the word "members", yet a Premium subscription must not set membersOnly.
  json premium = json::parse(R"({"playabilityStatus":{"status":"UNPLAYABLE","reason":"This video is only available to Music Premium members"},
    "videoDetails":{"title":"T"}})");
  auto p = std::get<ojson>(video_from_player(premium, "abcdefghijk", true));
  EXPECT_EQ(p["membersOnly"], false);
  EXPECT_EQ(p["access"]["kind"], "unavailable");
  EXPECT_EQ(p["access"]["reason"], "This video is only available to Music Premium members");
  // Without publishDate the upload date serves. It already has a time and an offset, so it is
  // passed on untouched.
  json b = json::parse(R"({"videoDetails":{"title":"T"},"microformat":{"playerMicroformatRenderer":{"uploadDate":"2020-01-01T10:00:00-07:00"}}})");
  EXPECT_EQ(std::get<ojson>(video_from_player(b, "abcdefghijk", true))["published"], "2020-01-01T10:00:00-07:00");
  // With no videoDetails there is no video to describe. The answer's own reason becomes the
  // message, or a fixed sentence when it has none.
  json none = json::parse(R"({"playabilityStatus":{"status":"ERROR","reason":"This video has been removed."}})");
  EXPECT_EQ(std::get<std::string>(video_from_player(none, "abcdefghijk", true)), "This video has been removed.");
  EXPECT_EQ(std::get<std::string>(video_from_player(json::object(), "abcdefghijk", true)),
            "YouTube says this video isn't available.");
}

// A scripted page answers by going to an address that holds a one-time token. These checks fix
// which addresses count as that answer and how the data is read from them.
TEST(PageScript, SentinelAndAnswer) {
  std::string t = random_token();
  EXPECT_EQ(t.size(), 32u);
  EXPECT_NE(t, random_token());
  std::string s = sentinel_address(t);
  // The token must make up the whole path, with or without a query. On the same host a missing
  // token, another token or one extra character is foreign.
  EXPECT_EQ(match_sentinel(s + "?d=%7B%7D", t), SentinelMatch::answer);
  EXPECT_EQ(match_sentinel(s, t), SentinelMatch::answer);
  EXPECT_EQ(match_sentinel("https://answer.quillmoor.invalid/?d=%7B%7D", t), SentinelMatch::foreign);
  EXPECT_EQ(match_sentinel(sentinel_address(random_token()) + "?d=1", t), SentinelMatch::foreign);
  EXPECT_EQ(match_sentinel(s + "x?d=1", t), SentinelMatch::foreign);
  // Only the exact address answers; any other spelling of the host is cancelled without one.
  EXPECT_EQ(match_sentinel("https://ANSWER.quillmoor.invalid:443/" + t, t), SentinelMatch::foreign);
  // Another host is other even with the right token in its path, and a host that merely begins
  // with the expected name is another host.
  EXPECT_EQ(match_sentinel("https://www.youtube.com/" + t, t), SentinelMatch::other);
  EXPECT_EQ(match_sentinel("https://answer.quillmoor.invalid.evil.com/" + t, t), SentinelMatch::other);
  // The first d parameter is taken and percent-decoded; the later d=2 is ignored.
  EXPECT_EQ(answer_of("https://h/x?a=1&d=%7B%22k%22%3A%22v%20w%22%7D&d=2"), R"({"k":"v w"})");
  EXPECT_EQ(answer_of("https://h/x?a=1"), "");
  EXPECT_EQ(answer_of("https://h/x?d="), "");
  // A broken escape stays as written instead of failing the whole answer.
  EXPECT_EQ(answer_of("https://h/x?d=%ZZ"), "%ZZ");
  // Input reaches a script as JSON with everything outside ASCII escaped.
  EXPECT_EQ(js_value(json("\"</script>\u2028\xc3\xa9")), R"("\"</script>\u2028\u00e9")");
}

}  // namespace
}  // namespace qm::account
