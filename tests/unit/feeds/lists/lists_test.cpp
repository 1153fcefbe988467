// The list commands against the fake YouTube: answers, what each one asks of
// YouTube (and how often), the cache of first pages, and the error sentences.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>

#include "fakes/fake_youtube.h"
#include "feeds/lists.h"
#include "feeds/tabs.h"
#include "feeds/youtube_web.h"

namespace qm {
namespace {

using fakes::FakeYoutube;

// Sends the list commands through a Dispatcher to one fake YouTube server shared by the whole test
// program, and checks both the JSON answers and the requests the server logged. A global
// environment points the host variables at the fake before the first test; the Lists fixture then
// resets the fake, the app state, the sort tokens and the clock before each of its tests. Tests
// add channels, send commands with call or ok_call, and work out the expected answer from the
// fake's own channel data. Clearing the log between steps makes a request count cover one step,
// which is how the tests tell a cached answer from a fresh read.
fakes::FakePageOptions test_pages() {
  fakes::FakePageOptions o;
  o.html_padding = 20000;
  o.item_noise = 600;
  return o;
}

// Null until the environment's SetUp runs, so nothing may use it during static initialisation. It
// is not deleted, so it stays usable until the process ends.
FakeYoutube* g_yt = nullptr;

// Points YouTube's web host at the fake before anything reads the host configuration.
class FakeYoutubeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The server has to exist first, because its base URL, which carries its port, is what the
    // variables below are set to.
    g_yt = new FakeYoutube(test_pages());
    ::setenv("QM_YOUTUBE_WEB_BASE", g_yt->base_url().c_str(), 1);
    ::setenv("QM_YOUTUBE_IMAGE_BASE", "https://img.test", 1);
    ASSERT_EQ(youtube_hosts().web_base, g_yt->base_url()) << "the host configuration was read before the fake existed";
  }
};
// Static initialisation registers the environment before any test can run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FakeYoutubeEnvironment);

// Built on the first call and kept for the whole run. Initialisation of a function's static is
// thread-safe, which matters because some tests make their calls from many threads at once.
Dispatcher& commands() {
  static Dispatcher* d = [] {
    auto* x = new Dispatcher;
    register_channel_list_commands(*x);
    return x;
  }();
  return *d;
}

// What a command handed to its respond callback: the success flag, and either the result or the
// error object.
struct Answer {
  bool ok = false;
  ojson value;
  // Gives "" for anything that is not an object with a message, such as a plain string result.
  // Comparing a success with an error sentence therefore fails the check instead of throwing.
  std::string message() const { return value.is_object() && value.contains("message") ? value["message"].get<std::string>() : ""; }
};

class Lists : public ::testing::Test {
 protected:
  FakeYoutube& yt() { return *g_yt; }
  void SetUp() override {
    // The fake outlives the tests and several of them reuse a channel number, such as 217 to 219,
    // so each has to start from a reset fake.
    yt().reset();
    // A new state brings an empty list cache, no kept descriptions and the built-in client
    // version.
    manage_app_state(std::make_shared<AppState>());
    // The sort tokens are process-wide: each test starts knowing none.
    {
      std::lock_guard g(sort_tokens().lock);
      sort_tokens().tokens.clear();
    }
    // Time stands still unless a test writes clock_ms_, so the age of a cached list is exact to
    // the millisecond.
    clock_ms_ = 5'000'000;
    set_list_clock([this] { return clock_ms_.load(); });
  }
  // The clock lambda captures this fixture, which is destroyed right after the test, so it must
  // not stay installed.
  void TearDown() override { set_list_clock(nullptr); }

  // Turns the callback style of the dispatcher into a plain return value: respond fulfils a
  // promise and the caller waits for it. A command has to answer exactly once, since a second
  // set_value would throw. An answer later than 60 s is reported as a failure, and get() then goes
  // on waiting, which keeps the promise alive for the lambda that refers to it.
  Answer call(const std::string& command, json args) {
    std::promise<Answer> done;
    auto answer = done.get_future();
    Invocation inv;
    inv.command = command;
    inv.args = std::move(args);
    inv.window = "main";
    inv.respond = [&done](bool ok, ojson v) { done.set_value(Answer{ok, std::move(v)}); };
    EXPECT_TRUE(commands().dispatch(std::move(inv))) << command;
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << command;
    return answer.get();
  }
  // Reports a failed command together with its answer, but still returns that answer: the ASSERT
  // macros cannot be used in a function that returns a value. Checks after it may therefore run on
  // an error object.
  Answer ok_call(const std::string& command, json args) {
    Answer a = call(command, std::move(args));
    EXPECT_TRUE(a.ok) << command << ": " << a.value.dump();
    return a;
  }
  // Returns the channel so that a test can derive the expected ids, titles and counts from it. A
  // test that changes the returned channel passes it to add_channel again.
  fakes::FakeChannel add(int n, int videos, int shorts = 6, int streams = 3, int playlists = 4) {
    auto ch = fakes::make_channel(n, videos, shorts, streams, playlists);
    yt().add_channel(ch);
    return ch;
  }
  // The body every InnerTube request should carry: the caller's members and the web client context.
  // The version is the one the last tab page declared, or the built-in one before any.
  json with_context(json body) {
    std::string version = yt().last_client_version();
    // Taken from a new AppState rather than the current one, so the expectation does not depend on
    // what the commands have stored.
    if (version.empty()) version = AppState{}.client_version;
    body["context"] = {{"client", {{"clientName", "WEB"}, {"clientVersion", version}, {"gl", "US"}, {"hl", "en"}}}};
    return body;
  }
  // What the fake's feed lists: the 15 newest uploads of every kind.
  static std::vector<std::pair<std::string, bool>> feed_entries(const fakes::FakeChannel& ch) {
    struct E {
      // Points into ch, so these entries must not outlive it; only the ids are copied into the
      // result.
      const fakes::FakeVideo* v;
      bool is_short;
    };
    std::vector<E> all;
    for (auto& v : ch.videos) if (v.in_feed) all.push_back({&v, false});
    for (auto& v : ch.shorts) if (v.in_feed) all.push_back({&v, true});
    for (auto& v : ch.streams) if (v.in_feed) all.push_back({&v, false});
    // Sorted by age across all three kinds, youngest first. The sort is stable, so entries of
    // equal age stay in the order videos, Shorts, streams.
    std::stable_sort(all.begin(), all.end(), [](const E& a, const E& b) { return a.v->age_seconds < b.v->age_seconds; });
    // The cut has to follow the sort: with 40 videos, 6 Shorts and 3 streams, cutting first would
    // keep nothing but videos.
    if (all.size() > 15) all.resize(15);
    std::vector<std::pair<std::string, bool>> out;
    for (auto& e : all) out.emplace_back(e.v->id, e.is_short);
    return out;
  }
  // Page and feed reads are not POSTs, so this leaves just the InnerTube calls, in the order of
  // the log. Tests use posts().at(0), which throws when none was sent.
  std::vector<fakes::Request> posts() {
    std::vector<fakes::Request> out;
    for (auto& r : yt().requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }
  // Keeps the order and any duplicates of the answer, so comparing the result with a vector checks
  // both.
  static std::vector<std::string> ids(const ojson& page) {
    std::vector<std::string> out;
    for (auto& v : page["videos"]) out.push_back(v["videoId"].get<std::string>());
    return out;
  }
  // Atomic because the clock lambda may be called from a thread other than the test's.
  std::atomic<std::int64_t> clock_ms_{0};
};

// The answer is a union of two sources: the feed, with dates, exact counts and uploads of every
// kind, and the first page of the Videos tab. The expected set is built from the same two parts of
// the fake channel.
TEST_F(Lists, GetVideosMergesFeedAndTab) {
  auto ch = add(201, 40);
  yt().set_client_version("2.20990101.00.00");
  Answer a = ok_call("get_videos", {{"channelId", ch.id}, {"refresh", false}});
  const ojson& page = a.value;
  EXPECT_EQ(page["title"], ch.name);
  // The tab page shows 30 of the 40 videos, so the next page starts at index 30.
  EXPECT_EQ(page["continuation"], FakeYoutube::token(ch.id, "videos", "latest", 30));
  EXPECT_FALSE(page.contains("partial"));
  EXPECT_EQ(yt().count(FakeYoutube::feed_path()), 1u);
  EXPECT_EQ(yt().count(FakeYoutube::tab_path(ch.id, "videos")), 1u);
  EXPECT_EQ(yt().total_requests(), 2u);
  {
    // The version declared by the tab page has to end up in the app state, because later POST
    // requests send it.
    std::lock_guard g(app_state().client_version_lock);
    EXPECT_EQ(app_state().client_version, "2.20990101.00.00");
  }

  // Every tab video, then the feed's own (Shorts, streams), newest first.
  auto feed = feed_entries(ch);
  // Sets, because most feed entries can also be on the tab page and must be expected once.
  std::set<std::string> feed_ids, want;
  for (auto& [id, is_short] : feed) feed_ids.insert(id);
  for (std::size_t i = 0; i < 30; ++i) want.insert(ch.videos[i].id);
  want.insert(feed_ids.begin(), feed_ids.end());
  auto got = ids(page);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  // Comparing sets alone would hide a video listed twice; equal sizes rule that out.
  EXPECT_EQ(got.size(), want.size());
  // The dates are compared as text, which gives the order in time for timestamps of one fixed
  // format and offset. Equal dates are allowed.
  for (std::size_t i = 1; i < page["videos"].size(); ++i)
    EXPECT_GE(page["videos"][i - 1]["published"].get<std::string>(), page["videos"][i]["published"].get<std::string>());
  EXPECT_EQ(page["videos"][0]["videoId"], feed.front().first);  // the newest upload of all
  for (auto& v : page["videos"]) {
    auto id = v["videoId"].get<std::string>();
    auto it = std::find_if(ch.videos.begin(), ch.videos.end(), [&](auto& x) { return x.id == id; });
    // Shorts and streams that came from the feed are not among ch.videos and have no tab wording
    // to compare with.
    if (it == ch.videos.end()) continue;
    // Videos in the feed carry its exact count, the rest the tab's wording.
    EXPECT_EQ(v["views"].get<std::uint64_t>(), feed_ids.count(id) ? it->views : parse_count(it->views_text)) << id;
  }
  // This command reads no Shorts tab, so the entry can only come from the feed, and the mark and
  // the /shorts/ link must be set from there.
  auto short_it = std::find_if(page["videos"].begin(), page["videos"].end(), [&](auto& v) { return v["videoId"] == ch.shorts[0].id; });
  ASSERT_NE(short_it, page["videos"].end());
  EXPECT_EQ((*short_it)["isShort"], true);
  EXPECT_EQ((*short_it)["link"], youtube_web_url("/shorts/" + ch.shorts[0].id));
}

// Walks one cached list through its lifetime by moving the clock. A read costs two requests, the
// feed and the tab; a cached answer costs none.
TEST_F(Lists, CacheServesBelow600SecondsOnly) {
  auto ch = add(202, 12);
  Answer first = ok_call("get_videos", {{"channelId", ch.id}, {"refresh", false}});
  struct Step {
    std::int64_t after_ms;
    bool refresh;
    std::size_t requests;
  };
  // The offsets count from the first read and the steps depend on their order. The third step
  // stores a new copy at 600,000 ms, so the fourth finds one that is 10 ms old, not 600,010. The
  // refresh at 600,020 stores again, which leaves the last step 10 ms after it.
  const Step steps[] = {
      {0, false, 0},
      {599'999, false, 0},  // 599.999 s: still current
      {600'000, false, 2},  // 600 s: read again (and stored anew)
      {600'000 + 10, false, 0},
      {600'000 + 20, true, 2},  // refresh always reads
      {600'000 + 30, false, 0},
  };
  const std::int64_t start = clock_ms_;
  auto kept = first.value;
  for (const auto& s : steps) {
    clock_ms_ = start + s.after_ms;
    yt().clear_log();
    Answer a = ok_call("get_videos", {{"channelId", ch.id}, {"refresh", s.refresh}});
    EXPECT_EQ(yt().total_requests(), s.requests) << s.after_ms;
    EXPECT_EQ(ids(a.value), ids(first.value)) << s.after_ms;
    // What the cache gives back is the answer it kept at the last read, every member of it.
    if (s.requests) kept = a.value;
    else EXPECT_EQ(a.value, kept) << s.after_ms;
  }
  // Each list has its own key.
  yt().clear_log();
  // The same channel's videos are cached at this point, yet its Shorts still cost two requests.
  ok_call("get_shorts", {{"channelId", ch.id}, {"refresh", false}});
  EXPECT_EQ(yt().total_requests(), 2u);
  yt().clear_log();
  ok_call("get_shorts", {{"channelId", ch.id}, {"refresh", false}});
  ok_call("get_videos", {{"channelId", ch.id}, {"refresh", false}});
  EXPECT_EQ(yt().total_requests(), 0u);
  std::lock_guard g(app_state().channel_cache_lock);
  // Videos are kept under the bare channel id, Shorts under the id with a suffix.
  EXPECT_EQ(app_state().channel_cache.count(ch.id), 1u);
  EXPECT_EQ(app_state().channel_cache.count(ch.id + ":shorts"), 1u);
}

// A failure set on the fake stays until it is changed, and clearing the log does not lift it. The
// tab therefore fails in the first two parts and the feed in the last two; the call with status 0
// makes the tab work again.
TEST_F(Lists, GetVideosWhenOneReadFails) {
  auto ch = add(203, 20);
  const std::string tab = FakeYoutube::tab_path(ch.id, "videos");

  // Feed only: partial, not stored.
  yt().fail(tab, 500);
  Answer a = ok_call("get_videos", {{"channelId", ch.id}, {"refresh", false}});
  EXPECT_EQ(a.value["title"], ch.name);
  EXPECT_TRUE(a.value["continuation"].is_null());
  EXPECT_EQ(a.value["partial"], true);
  // 15 is all that a feed lists, though the channel has 20 videos, 6 Shorts and 3 streams.
  EXPECT_EQ(a.value["videos"].size(), 15u);
  yt().clear_log();
  ok_call("get_videos", {{"channelId", ch.id}, {"refresh", false}});
  // Two requests again: had the partial answer been stored, this would be 0 and the list would
  // stay short until it expired.
  EXPECT_EQ(yt().total_requests(), 2u);

  // Both fail: the feed's error.
  yt().fail(FakeYoutube::feed_path(), 404);
  Answer both = call("get_videos", {{"channelId", ch.id}, {"refresh", false}});
  EXPECT_FALSE(both.ok);
  // Comparing the whole object also pins the null "existing" member. The tab fails with 500 at the
  // same time, so 404 shows which error wins.
  EXPECT_EQ(both.value, ojson::parse(R"({"existing":null,"message":"YouTube answered with error 404"})"));

  // Tab only: its videos in its order, stored.
  yt().fail(tab, 0);
  Answer t = ok_call("get_videos", {{"channelId", ch.id}, {"refresh", false}});
  // The channel name comes from the feed, so an answer built from the tab alone has no title.
  EXPECT_EQ(t.value["title"], "");
  std::vector<std::string> want;
  for (auto& v : ch.videos) want.push_back(v.id);
  EXPECT_EQ(ids(t.value), want);
  EXPECT_FALSE(t.value.contains("partial"));
  yt().clear_log();
  ok_call("get_videos", {{"channelId", ch.id}, {"refresh", false}});
  // Unlike the answer from the feed alone, one from the tab alone counts as complete and is
  // cached.
  EXPECT_EQ(yt().total_requests(), 0u);
}

// For these two lists the tab decides which videos appear, and the feed only fills in dates. A
// failed feed therefore costs dates and nothing else, while a failed tab fails the command.
TEST_F(Lists, ShortsAndLiveTakeFeedDates) {
  auto ch = add(204, 10, 8, 4);
  Answer s = ok_call("get_shorts", {{"channelId", ch.id}, {"refresh", false}});
  ASSERT_EQ(s.value["videos"].size(), 8u);
  EXPECT_EQ(s.value["title"], "");
  EXPECT_TRUE(s.value["continuation"].is_null());
  // Shorts 0 and 1 are among the feed's 15 newest uploads; the others have no date.
  EXPECT_THAT(s.value["videos"][0]["published"].get<std::string>(), ::testing::EndsWith("+00:00"));
  EXPECT_NE(s.value["videos"][1]["published"], "");
  // All 8 Shorts are listed, but the last is too old for the feed, so its date stays empty rather
  // than being estimated.
  EXPECT_EQ(s.value["videos"][7]["published"], "");

  Answer l = ok_call("get_live", {{"channelId", ch.id}, {"refresh", false}});
  ASSERT_EQ(l.value["videos"].size(), 4u);
  EXPECT_EQ(l.value["videos"][0]["live"], "now");
  EXPECT_EQ(l.value["videos"][0]["liveText"], "1.2K watching");
  EXPECT_NE(l.value["videos"][0]["published"], "");  // from the feed
  EXPECT_EQ(l.value["videos"][1]["live"], "upcoming");
  EXPECT_FALSE(l.value["videos"][2].contains("live"));
  // The command is called live, but the tab it reads is called streams.
  EXPECT_EQ(yt().count(FakeYoutube::tab_path(ch.id, "streams")), 1u);

  // Without the feed: the tab's own dates, and still stored.
  yt().fail(FakeYoutube::feed_path(), 503);
  // Refresh is needed here, since the answer with feed dates is still cached and would hide the
  // failure.
  Answer r = ok_call("get_shorts", {{"channelId", ch.id}, {"refresh", true}});
  EXPECT_EQ(r.value["videos"][0]["published"], "");
  yt().clear_log();
  ok_call("get_shorts", {{"channelId", ch.id}, {"refresh", false}});
  EXPECT_EQ(yt().total_requests(), 0u);

  // A failing tab is the answer, and the feed is not read.
  yt().fail(FakeYoutube::feed_path(), 0);
  yt().fail(FakeYoutube::tab_path(ch.id, "streams"), 500);
  yt().clear_log();
  Answer f = call("get_live", {{"channelId", ch.id}, {"refresh", true}});
  EXPECT_EQ(f.message(), "YouTube answered with error 500");
  // Zero feed reads show the order for these lists: the tab first, and the feed only once the tab
  // has answered.
  EXPECT_EQ(yt().count(FakeYoutube::feed_path()), 0u);

  // A channel without Shorts answers an empty page.
  auto none = fakes::make_channel(205, 5);
  none.has_shorts_tab = false;
  yt().add_channel(none);
  Answer e = ok_call("get_shorts", {{"channelId", none.id}, {"refresh", false}});
  // ok_call has already checked that a missing tab is a success; only the list is empty.
  EXPECT_TRUE(e.value["videos"].empty());
}

TEST_F(Lists, MoreVideosPostsTheTokenWithTheLastClientVersion) {
  auto ch = add(206, 45);
  // Set before the first read, because the later POST has to repeat the version that the tab page
  // declared.
  yt().set_client_version("2.20880808.08.00");
  Answer first = ok_call("get_videos", {{"channelId", ch.id}, {"refresh", false}});
  std::string token = first.value["continuation"];
  yt().clear_log();
  Answer more = ok_call("get_more_videos", {{"channelId", ch.id}, {"continuation", token}});
  EXPECT_EQ(more.value["title"], "");
  std::vector<std::string> want;
  // 45 videos with 30 on the first page leave indices 30 to 44, which is 15 videos and no further
  // token.
  for (std::size_t i = 30; i < 45; ++i) want.push_back(ch.videos[i].id);
  EXPECT_EQ(ids(more.value), want);
  EXPECT_TRUE(more.value["continuation"].is_null());
  // The caller's channel id has to be filled into each video of a continuation page.
  for (auto& v : more.value["videos"]) EXPECT_EQ(v["channelId"], ch.id);
  auto p = posts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(yt().total_requests(), 1u);
  EXPECT_EQ(p[0].path, "/youtubei/v1/browse");
  EXPECT_EQ(p[0].query, "prettyPrint=false");
  EXPECT_EQ(p[0].body, with_context({{"continuation", token}}).dump());  // compact, keys sorted
  EXPECT_EQ(yt().last_client_version(), "2.20880808.08.00");
  EXPECT_EQ(p[0].header("content-type"), "application/json");
  EXPECT_EQ(p[0].header("user-agent"), kYoutubeUserAgent);
  EXPECT_EQ(p[0].header("cookie"), "");

  // From here on the browse endpoint sends a garbled reply, which must end in a readable sentence
  // and not in a parser's error text.
  yt().garble(FakeYoutube::browse_path(), true);
  EXPECT_EQ(call("get_more_videos", {{"channelId", ch.id}, {"continuation", token}}).message(),
            "YouTube sent something unexpected.");
}

// Covers the two kinds of request a search makes, a first page by query and a later page by token,
// and the inputs refused before either.
TEST_F(Lists, SearchChannel) {
  auto ch = add(207, 40);
  // The query is trimmed; the first result, listed twice, comes once; the decoy id is dropped.
  Answer a = ok_call("search_channel", {{"channelId", ch.id}, {"query", "  video 1 \n"}});
  std::vector<std::string> want = {ch.videos[1].id};
  // The hits are index 1 and indices 10 to 19, eleven in all, so they fit on one page and no token
  // follows.
  for (int i = 10; i < 20; ++i) want.push_back(ch.videos[i].id);
  EXPECT_EQ(ids(a.value), want);
  EXPECT_TRUE(a.value["continuation"].is_null());
  auto p = posts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].body, with_context({{"browseId", ch.id}, {"params", "EgZzZWFyY2jyBgQKAloA"}, {"query", "video 1"}}).dump());

  // A query with a continuation sends the continuation alone.
  yt().clear_log();
  // A null continuation counts as none, so this is a first page. All 40 videos match, which gives
  // 30 here and 10 on the next page.
  Answer page1 = ok_call("search_channel", {{"channelId", ch.id}, {"query", "Video"}, {"continuation", nullptr}});
  ASSERT_EQ(page1.value["videos"].size(), 30u);
  std::string token = page1.value["continuation"];
  yt().clear_log();
  Answer page2 = ok_call("search_channel", {{"channelId", ch.id}, {"query", "Video"}, {"continuation", token}});
  EXPECT_EQ(page2.value["videos"].size(), 10u);
  EXPECT_EQ(posts().at(0).body, with_context({{"continuation", token}}).dump());
  yt().clear_log();
  // An empty query is accepted when a token is given, because the token alone is sent.
  ok_call("search_channel", {{"channelId", ch.id}, {"query", ""}, {"continuation", token}});
  EXPECT_EQ(posts().size(), 1u);

  // Long queries are cut to 150 characters, not bytes.
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\u00e9";
  yt().clear_log();
  ok_call("search_channel", {{"channelId", ch.id}, {"query", accented}});
  json sent = json::parse(posts().at(0).body);
  // The letter takes two bytes in UTF-8, so 150 characters are 300 bytes. A cut at 150 bytes would
  // keep only 75 letters.
  EXPECT_EQ(sent["query"].get<std::string>(), accented.substr(0, 300));
  EXPECT_EQ(cut_query(std::string(200, 'x')), std::string(150, 'x'));

  // Refused before any request.
  yt().clear_log();
  struct Bad {
    json args;
  };
  // Blank text is empty once trimmed, and a null token does not make up for an empty query. A bad
  // channel id is refused even with a valid token.
  const Bad bad[] = {{{{"channelId", ch.id}, {"query", "  \t "}}},
                     {{{"channelId", ch.id}, {"query", ""}, {"continuation", nullptr}}},
                     {{{"channelId", "UCshort"}, {"query", "video"}}},
                     {{{"channelId", "UCshort"}, {"query", ""}, {"continuation", token}}}};
  for (const auto& b : bad) EXPECT_EQ(call("search_channel", b.args).message(), "Invalid search.") << b.args.dump();
  EXPECT_EQ(yt().total_requests(), 0u);
}

// Sorting by a chip takes two steps the first time: read the tab page to learn the chip's token,
// then post that token. The token is remembered, so the next call needs only the post.
TEST_F(Lists, SortedVideosByChipToken) {
  auto ch = add(208, 40);
  Answer a = ok_call("get_sorted_videos", {{"channelId", ch.id}, {"tab", "videos"}, {"order", "popular"}});
  EXPECT_EQ(yt().total_requests(), 2u);  // the tab page for its chips, then the chip's page
  auto sorted = ch.videos;
  // The expected order is by views, highest first; the stable sort leaves videos with equal views
  // in the channel's order.
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& x, auto& y) { return x.views > y.views; });
  std::vector<std::string> want;
  for (std::size_t i = 0; i < 30; ++i) want.push_back(sorted[i].id);
  EXPECT_EQ(ids(a.value), want);
  // The token of the next page carries the order too, so paging goes on among the popular videos.
  EXPECT_EQ(a.value["continuation"], FakeYoutube::token(ch.id, "videos", "popular", 30));
  EXPECT_EQ(posts().at(0).body, with_context({{"continuation", FakeYoutube::chip_token(ch.id, "videos", "popular")}}).dump());

  // The token is known now: one request. The cache of lists is not touched.
  yt().clear_log();
  ok_call("get_sorted_videos", {{"channelId", ch.id}, {"tab", "videos"}, {"order", "popular"}});
  EXPECT_EQ(yt().total_requests(), 1u);
  std::lock_guard g(app_state().channel_cache_lock);
  EXPECT_TRUE(app_state().channel_cache.empty());
}

// The caller's tab name "live" has to become "streams" both in the page address and in the key
// under which the token is remembered.
TEST_F(Lists, SortedVideosLiveMeansStreams) {
  auto ch = add(209, 5, 2, 35);
  Answer a = ok_call("get_sorted_videos", {{"channelId", ch.id}, {"tab", "live"}, {"order", "oldest"}});
  EXPECT_EQ(yt().count(FakeYoutube::tab_path(ch.id, "streams")), 1u);
  EXPECT_EQ(find_sort_token(sort_token_key(ch.id, "streams", "oldest")), FakeYoutube::chip_token(ch.id, "streams", "oldest"));
  // The channel's lists run from newest to oldest, so the last stream is the oldest.
  EXPECT_EQ(a.value["videos"][0]["videoId"], ch.streams.back().id);
}

// Without chips the order can only be made from the videos on the tab page. That is right only
// when the page holds the whole list: 12 videos fit, 40 do not.
TEST_F(Lists, SortedVideosOrderedHereWithoutChips) {
  auto one = fakes::make_channel(210, 12);
  one.sort_chips = false;
  yt().add_channel(one);
  Answer oldest = ok_call("get_sorted_videos", {{"channelId", one.id}, {"tab", "videos"}, {"order", "oldest"}});
  std::vector<std::string> want;
  for (auto it = one.videos.rbegin(); it != one.videos.rend(); ++it) want.push_back(it->id);
  EXPECT_EQ(ids(oldest.value), want);
  EXPECT_TRUE(oldest.value["continuation"].is_null());
  // No POST at all shows that the order was made locally from the page.
  EXPECT_EQ(posts().size(), 0u);

  Answer popular = ok_call("get_sorted_videos", {{"channelId", one.id}, {"tab", "videos"}, {"order", "popular"}});
  auto views = [](const ojson& v) { return v["views"].get<std::uint64_t>(); };
  for (std::size_t i = 1; i < popular.value["videos"].size(); ++i)
    EXPECT_GE(views(popular.value["videos"][i - 1]), views(popular.value["videos"][i]));

  // The page holds 30 of these 40 videos and the oldest are not among them, so the command has to
  // refuse rather than sort a part.
  auto many = fakes::make_channel(211, 40);
  many.sort_chips = false;
  yt().add_channel(many);
  EXPECT_EQ(call("get_sorted_videos", {{"channelId", many.id}, {"tab", "videos"}, {"order", "oldest"}}).message(),
            "YouTube doesn't offer that order for this channel.");

  yt().clear_log();
  // One wrong value per case: an order that is not offered here, a tab that cannot be sorted, a
  // tab name in the wrong case, and a channel id that is too short.
  const json bad[] = {{{"channelId", many.id}, {"tab", "videos"}, {"order", "latest"}},
                      {{"channelId", many.id}, {"tab", "playlists"}, {"order", "popular"}},
                      {{"channelId", many.id}, {"tab", "Videos"}, {"order", "popular"}},
                      {{"channelId", "UC"}, {"tab", "videos"}, {"order", "popular"}}};
  for (const auto& args : bad) EXPECT_EQ(call("get_sorted_videos", args).message(), "Invalid request.") << args.dump();
  EXPECT_EQ(yt().total_requests(), 0u);
}

// A tab page can be useless as a list and still carry its chips. The token found there must be
// used; only a page without chips ends in the tab's error.
TEST_F(Lists, SortedVideosUseChipsOfAVideosTabThatFails) {
  auto ch = add(219, 40);
  const std::string chip = FakeYoutube::chip_token(ch.id, "videos", "popular");
  // A minimal chip bar in YouTube's nested form, with one chip named Popular whose token the fake
  // knows how to answer. The cases place it inside the grid, outside any grid, or leave it out.
  const std::string chips = R"({"chipBarViewModel":{"chips":[{"chipViewModel":{"text":"Popular","tapCommand":)"
                            R"({"innertubeCommand":{"continuationCommand":{"token":")" + chip + R"("}}}}}]}})";
  struct Case {
    const char* what;
    std::string data;  // the Videos tab's page data
    const char* error;  // "": the chip's page answers
  };
  const Case cases[] = {
      {"a grid without videos", R"({"contents":{"richGridRenderer":{"contents":[],"header":)" + chips + "}}}", ""},
      {"no grid", R"({"header":)" + chips + "}", ""},
      {"no grid and no chips", R"({"header":{}})", "This channel has no Videos tab."},
  };
  auto sorted = ch.videos;
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& x, auto& y) { return x.views > y.views; });
  // Only the tab page is replaced; the chip's page is still served from the channel's 40 videos,
  // so the 30 most viewed are expected.
  std::vector<std::string> want;
  for (std::size_t i = 0; i < 30; ++i) want.push_back(sorted[i].id);
  for (const auto& c : cases) {
    {
      // A token learned in the previous case would be used directly, and this case's page data
      // would not be read.
      std::lock_guard g(sort_tokens().lock);
      sort_tokens().tokens.clear();
    }
    yt().set_page_data(FakeYoutube::tab_path(ch.id, "videos"), c.data);
    Answer a = call("get_sorted_videos", {{"channelId", ch.id}, {"tab", "videos"}, {"order", "popular"}});
    // An empty error text marks the cases that must succeed.
    if (*c.error) {
      EXPECT_FALSE(a.ok) << c.what;
      EXPECT_EQ(a.message(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(a.ok) << c.what << ": " << a.value.dump();
    EXPECT_EQ(ids(a.value), want) << c.what;
  }
}

// Members' videos are read as a playlist whose id is derived from the channel id, not from a tab
// of the channel.
TEST_F(Lists, MembersVideos) {
  auto ch = add(212, 40);
  Answer a = ok_call("get_members_videos", {{"channelId", ch.id}});
  std::vector<std::string> want;
  for (auto& v : ch.videos)
    if (v.members_only) want.push_back(v.id);
  EXPECT_EQ(ids(a.value), want);
  for (auto& v : a.value["videos"]) EXPECT_EQ(v["membersOnly"], true);
  EXPECT_EQ(a.value["title"], "");
  auto log = yt().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/playlist");
  // The first two characters of the channel id are replaced: "UCabc" becomes "UUMOabc".
  EXPECT_EQ(log[0].param("list"), "UUMO" + ch.id.substr(2));
}

// 35 playlists make a first page of 30 and a second of 5, whose last entry is index 34.
TEST_F(Lists, ChannelPlaylists) {
  auto ch = add(213, 10, 0, 0, 35);
  Answer a = ok_call("get_channel_playlists", {{"channelId", ch.id}});
  ASSERT_EQ(a.value["playlists"].size(), 30u);  // the repeated first one and the video lockup left out
  EXPECT_EQ(a.value["playlists"][0]["id"], ch.playlists[0].id);
  EXPECT_EQ(a.value["playlists"][0]["title"], ch.playlists[0].title);
  EXPECT_EQ(a.value["playlists"][0]["count"], std::to_string(ch.playlists[0].video_ids.size()) + " videos");
  EXPECT_EQ(a.value["playlists"][1]["id"], ch.playlists[1].id);  // a podcast counts too
  EXPECT_EQ(yt().count(FakeYoutube::tab_path(ch.id, "playlists")), 1u);
  std::string token = a.value["continuation"];
  yt().clear_log();
  Answer more = ok_call("get_more_playlists", {{"continuation", token}});
  ASSERT_EQ(more.value["playlists"].size(), 5u);
  EXPECT_EQ(more.value["playlists"][4]["id"], ch.playlists[34].id);
  EXPECT_TRUE(more.value["continuation"].is_null());
  EXPECT_EQ(posts().at(0).body, with_context({{"continuation", token}}).dump());

  // No Shorts, streams or playlists: the command must answer an empty list, not an error.
  auto few = add(214, 3, 0, 0, 0);
  Answer none = ok_call("get_channel_playlists", {{"channelId", few.id}});
  EXPECT_TRUE(none.value["playlists"].empty());
  EXPECT_TRUE(none.value["continuation"].is_null());
}

// The videos keep the playlist's own order, unlike the merged channel list, which goes by date.
TEST_F(Lists, PlaylistVideos) {
  auto ch = add(215, 40);
  const auto& pl = ch.playlists[0];
  Answer a = ok_call("get_playlist_videos", {{"channelId", ch.id}, {"playlistId", pl.id}});
  EXPECT_EQ(a.value["title"], pl.title);
  EXPECT_EQ(ids(a.value), pl.video_ids);
  for (auto& v : a.value["videos"]) EXPECT_EQ(v["channelId"], ch.id);
  EXPECT_EQ(yt().requests().at(0).param("list"), pl.id);

  // Another channel's id fills channelId, whoever uploaded the videos.
  std::string other = fakes::fake_channel_id(999);
  Answer b = ok_call("get_playlist_videos", {{"channelId", other}, {"playlistId", pl.id}});
  EXPECT_EQ(b.value["videos"][0]["channelId"], other);

  // A well-formed id that the fake does not know gives an empty page and counts as a success,
  // while a malformed one is refused below.
  Answer unknown = ok_call("get_playlist_videos", {{"channelId", ch.id}, {"playlistId", "PLdoesnotexist00"}});
  EXPECT_EQ(unknown.value["title"], "");
  EXPECT_TRUE(unknown.value["videos"].empty());
  EXPECT_TRUE(unknown.value["continuation"].is_null());

  yt().clear_log();
  // The playlist id becomes a query parameter, so a character such as & would start another
  // parameter. Ids that are too short are refused as well.
  const json bad[] = {{{"channelId", "UC"}, {"playlistId", pl.id}},
                      {{"channelId", ch.id}, {"playlistId", "PL"}},
                      {{"channelId", ch.id}, {"playlistId", "PLaaaaaaaa&x=1"}}};
  for (const auto& args : bad) EXPECT_EQ(call("get_playlist_videos", args).message(), "Invalid playlist.") << args.dump();
  EXPECT_EQ(yt().total_requests(), 0u);
}

TEST_F(Lists, PlaylistPagesInEitherFormThroughToTheirNextPages) {
  // Two playlists longer than one page, one listed as lockups and one as renderers, each through its next page.
  auto ch = add(217, 80, 0, 0, 2);
  // Only the second playlist is switched to the renderer form; the changed channel is then added
  // again under the same id.
  ch.playlists[1].renderer_items = true;
  yt().add_channel(ch);
  for (const auto& pl : ch.playlists) {
    SCOPED_TRACE(pl.renderer_items ? "renderers" : "lockups");
    Answer first = ok_call("get_playlist_videos", {{"channelId", ch.id}, {"playlistId", pl.id}});
    ASSERT_TRUE(first.value["continuation"].is_string());
    std::vector<std::string> got = ids(first.value);
    // A playlist's next page is fetched with the same command as a channel's, since the token
    // alone says what to list.
    Answer next = ok_call("get_more_videos", {{"channelId", ch.id}, {"continuation", first.value["continuation"]}});
    for (auto& id : ids(next.value)) got.push_back(id);
    ASSERT_EQ(pl.video_ids.size(), 40u);
    // The two pages joined must give all 40 ids in order, with none lost or repeated where they
    // meet.
    EXPECT_EQ(got, pl.video_ids);
    EXPECT_TRUE(next.value["continuation"].is_null());
    // Playlist 0 starts with video 0 and playlist 1 with video 1. Only playlist 1 uses renderers,
    // so the form also picks the index.
    EXPECT_EQ(first.value["videos"][0]["duration"], ch.videos[pl.renderer_items ? 1 : 0].duration);
    EXPECT_EQ(first.value["videos"][0]["title"], ch.videos[pl.renderer_items ? 1 : 0].title);
  }
}

// Reads a stored playlist page and a stored next page, so the parser is checked on data that the
// fake did not generate itself.
TEST_F(Lists, TheRealPlaylistPageAndANextPageOfBothForms) {
  auto ch = add(218, 5, 0, 0, 0);
  std::ifstream in(std::string(QM_FIXTURES_DIR) + "/youtube/playlist-first-page-2026-01.json");
  json reply = json::parse(in);
  std::ifstream next_in(std::string(QM_FIXTURES_DIR) + "/feeds/playlist-next-page.json");
  // The reply is registered under the token that is put into the first page below, which ties the
  // two fixtures together.
  yt().set_browse_reply("4qmFsgKnextpage", json::parse(next_in).dump());
  fakes::FakePlaylist pl;
  pl.id = fakes::playlist_id_of_reply(reply);
  EXPECT_EQ(pl.id, "PLXJg25X-OulsVsnvZ7RVtSDW-id9_RzAO");
  pl.page_data = fakes::playlist_page_data_from_reply(reply, std::string("4qmFsgKnextpage"));
  ch.playlists.push_back(pl);
  yt().add_channel(ch);
  Answer a = ok_call("get_playlist_videos", {{"channelId", ch.id}, {"playlistId", pl.id}});
  EXPECT_EQ(a.value["title"], "Top 10 Copyright Free Music Tracks 2025");
  ASSERT_EQ(a.value["videos"].size(), 17u);
  EXPECT_EQ(a.value["videos"][0]["videoId"], "UKwSQSFN4Nw");
  EXPECT_EQ(a.value["videos"][16]["videoId"], "TzRptXir15E");
  EXPECT_EQ(a.value["videos"][0]["channelName"], "Audio Lounge Music");
  EXPECT_EQ(a.value["continuation"], "4qmFsgKnextpage");
  Answer more = ok_call("get_more_videos", {{"channelId", ch.id}, {"continuation", "4qmFsgKnextpage"}});
  std::vector<std::string> titles;
  for (auto& v : more.value["videos"]) titles.push_back(v["title"]);
  // The titles name the form of each entry: both forms appear in one reply and must come out in
  // its order.
  EXPECT_EQ(titles, (std::vector<std::string>{"Next page: a lockup", "Next page: a renderer", "Next page: the last one"}));
  EXPECT_TRUE(more.value["continuation"].is_null());
}

TEST_F(Lists, ANextPageNamingItselfEndsTheList) {
  auto ch = add(219, 3);
  // A reply whose only item is a continuation that names the very token being sent. The extra
  // braces matter: nlohmann::json reads a list of string and value pairs as an object, and other
  // lists as arrays.
  json loop = {{"onResponseReceivedActions",
                {{{"appendContinuationItemsAction",
                   {{"continuationItems",
                     {{{"continuationItemRenderer", {{"continuationEndpoint", {{"continuationCommand", {{"token", "4qmFsgKloop"}}}}}}}}}}}}}}}};
  yt().set_browse_reply("4qmFsgKloop", loop.dump());
  Answer a = ok_call("get_more_videos", {{"channelId", ch.id}, {"continuation", "4qmFsgKloop"}});
  EXPECT_TRUE(a.value["videos"].empty());
  // If the same token came back, a caller that pages until null would go round forever.
  EXPECT_TRUE(a.value["continuation"].is_null());
}

TEST_F(Lists, TheMembersListOfAGivenPage) {
  auto ch = add(220, 20);
  std::ifstream in(std::string(QM_FIXTURES_DIR) + "/feeds/members-playlist-page.json");
  // Parsing and dumping the fixture makes a malformed file throw here, before the command runs.
  ch.members_page_data = json::parse(in).dump();
  yt().add_channel(ch);
  Answer a = ok_call("get_members_videos", {{"channelId", ch.id}});
  std::vector<std::string> titles;
  for (auto& v : a.value["videos"]) {
    titles.push_back(v["title"]);
    // The answer must carry the mark for each video of this list.
    EXPECT_EQ(v["membersOnly"], true);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Members first: the rehearsal", "Members first: Q&A", "Members first: studio tour"}));
}

// Checks the fake's own means of failing and timing continuation pages: two failures, then a
// normal answer.
TEST_F(Lists, FailingNextPagesOfTheFake) {
  auto ch = add(221, 70);
  yt().fail_next_pages(ch.id, "videos", 404, 2);
  // The token is built directly, so no first page has to be read. It starts at 30 of 70 videos,
  // and the page therefore holds 30 to 59.
  std::string token = FakeYoutube::token(ch.id, "videos", "latest", 30);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(call("get_more_videos", {{"channelId", ch.id}, {"continuation", token}}).ok);
  Answer a = ok_call("get_more_videos", {{"channelId", ch.id}, {"continuation", token}});
  EXPECT_EQ(a.value["videos"].size(), 30u);
  auto times = yt().next_page_times(ch.id, "videos");
  // Failed requests are recorded along with the one that succeeded, in the order they came.
  ASSERT_EQ(times.size(), 3u);
  EXPECT_LE(times[0], times[1]);
  EXPECT_LE(times[1], times[2]);
  EXPECT_TRUE(yt().next_page_times(ch.id, "shorts").empty());
}

TEST_F(Lists, ChannelAvatar) {
  auto ch = add(216, 3);
  Answer a = ok_call("get_channel_avatar", {{"channelId", ch.id}});
  EXPECT_EQ(a.value, "https://yt3.ggpht.com/ytc/fake216=s176-c-k-c0x00ffffff-no-rj");
  yt().fail("/channel/" + ch.id, 500);
  // A failing channel page gives an empty text and still counts as a success. It also shows that
  // the address found before is not reused, for that would have been returned.
  EXPECT_EQ(ok_call("get_channel_avatar", {{"channelId", ch.id}}).value, "");
}

TEST_F(Lists, DescriptionIsFetchedOncePerRun) {
  auto ch = add(217, 3);
  Answer a = ok_call("get_description", {{"videoId", ch.videos[1].id}});
  EXPECT_EQ(a.value, ch.videos[1].description);
  EXPECT_EQ(posts().at(0).path, "/youtubei/v1/player");
  EXPECT_EQ(posts().at(0).body, with_context({{"videoId", ch.videos[1].id}}).dump());
  // A video the player does not describe: empty, and kept like any other.
  Answer e = ok_call("get_description", {{"videoId", "unknownvid0"}});
  // An empty description is a valid answer, and the count of 0 requests further down shows that it
  // is kept, not taken for a missing entry.
  EXPECT_EQ(e.value, "");
  yt().clear_log();
  EXPECT_EQ(ok_call("get_description", {{"videoId", ch.videos[1].id}}).value, ch.videos[1].description);
  EXPECT_EQ(ok_call("get_description", {{"videoId", "unknownvid0"}}).value, "");
  EXPECT_EQ(yt().total_requests(), 0u);

  // A failure keeps nothing.
  yt().fail(FakeYoutube::player_path(), 500);
  // Uses a video that was not asked for yet; a kept description would be returned without reaching
  // the failing player.
  EXPECT_EQ(call("get_description", {{"videoId", ch.videos[2].id}}).message(), "YouTube answered with error 500");
  std::lock_guard g(app_state().descriptions_lock);
  // Nothing may be stored here, or the failure would stand as the description for the rest of the
  // run.
  EXPECT_EQ(app_state().descriptions.count(ch.videos[2].id), 0u);
}

// Each command has to check its ids before it builds an address from them.
TEST_F(Lists, RefusedIdentifiersMakeNoRequest) {
  struct Case {
    const char* command;
    json args;
    const char* message;
  };
  // Two letters and 23 more make 25 characters, one more than a channel id has.
  const std::string bad_channel = "UC" + std::string(23, 'a');
  // The cases vary length, prefix and single characters, among them a trailing newline and the
  // marks /, ? and &, which have a meaning in an address.
  const Case cases[] = {
      {"get_videos", {{"channelId", bad_channel}, {"refresh", false}}, "Invalid channel id."},
      {"get_shorts", {{"channelId", "UC/../x"}, {"refresh", true}}, "Invalid channel id."},
      {"get_live", {{"channelId", ""}, {"refresh", false}}, "Invalid channel id."},
      {"get_more_videos", {{"channelId", "x"}, {"continuation", "t"}}, "Invalid channel id."},
      {"get_members_videos", {{"channelId", "UCaaaaaaaaaaaaaaaaaaaaa\n"}}, "Invalid channel id."},
      {"get_channel_playlists", {{"channelId", "UCaaaaaaaaaaaaaaaaaaaa?a"}}, "Invalid channel id."},
      {"get_channel_avatar", {{"channelId", "PLaaaaaaaaaaaaaaaaaaaaaa"}}, "Invalid channel id."},
      {"get_description", {{"videoId", "abc"}}, "Invalid video id."},
      {"get_description", {{"videoId", "abcdefghijk&x"}}, "Invalid video id."},
  };
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.value, (ojson{{"existing", nullptr}, {"message", c.message}})) << c.command << " " << c.args.dump();
  }
  // Checked once after the loop, so it covers every case above.
  EXPECT_EQ(yt().total_requests(), 0u);
}

// Checks the pages the fake serves rather than a command: the handle, custom, user and id
// addresses, and a tab below the handle, must all name the same channel id.
TEST_F(Lists, FakeChannelPagesNameTheirChannel) {
  auto ch = add(218, 3);
  const std::string canonical = "<link rel=\"canonical\" href=\"" + yt().base_url() + "/channel/" + ch.id + "\"";
  for (const std::string& path : std::vector<std::string>{"/@channel218", "/c/Custom218", "/user/user218", "/channel/" + ch.id, "/@channel218/videos"}) {
    std::string page = youtube_get(youtube_web_url(path));
    EXPECT_NE(page.find("\"externalId\":\"" + ch.id + "\""), std::string::npos) << path;
    EXPECT_NE(page.find(canonical), std::string::npos) << path;
    EXPECT_NE(page.find("<meta property=\"og:title\" content=\"Channel 218 &amp; Friends\""), std::string::npos) << path;
    EXPECT_NE(page.find("\"canonicalBaseUrl\":\"/@channel218\""), std::string::npos) << path;
  }
  std::string watch = youtube_get(youtube_web_url("/watch?v=" + ch.videos[0].id));
  EXPECT_NE(watch.find("\"channelId\":\"" + ch.id + "\""), std::string::npos);
  // The call has to throw, so the line after it is reached only when the unknown handle was
  // answered.
  try {
    youtube_get(youtube_web_url("/@nobody"));
    ADD_FAILURE() << "an unknown handle was served";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message(), "YouTube answered with error 404");
  }
}

// Sends 24 commands at once and checks that answers, requests and cache entries are neither mixed
// up nor lost.
TEST_F(Lists, ManyChannelsAtOnce) {
  std::vector<fakes::FakeChannel> chans;
  for (int n = 0; n < 24; ++n) chans.push_back(add(300 + n, 8));
  // The delay makes the reads overlap; without it many could finish before the next thread starts.
  yt().set_latency_ms(20);
  std::vector<std::future<Answer>> answers;
  for (auto& ch : chans)
    answers.push_back(std::async(std::launch::async, [this, id = ch.id] { return call("get_videos", {{"channelId", id}, {"refresh", false}}); }));
  // Answers are collected in the order of the channels, so an answer that went to the wrong caller
  // shows as a wrong title. If a check returns early, the remaining futures wait for their threads
  // in their destructors, before the fixture goes away.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Answer a = answers[i].get();
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["title"], chans[i].name);
  }
  // 24 channels with one feed and one tab read each.
  EXPECT_EQ(yt().total_requests(), 48u);
  std::lock_guard g(app_state().channel_cache_lock);
  EXPECT_EQ(app_state().channel_cache.size(), 24u);
}

TEST(YoutubeReadPlaces, ATakeWaitsForAFreePlace) {
  set_youtube_read_places(2);
  // Held by pointer so that the test can choose the moment a place is given back, by destroying
  // it.
  auto first = std::make_unique<YoutubeReadPlace>();
  auto second = std::make_unique<YoutubeReadPlace>();
  first->take();
  second->take();
  first->take();  // a second take of one place takes nothing more
  EXPECT_EQ(youtube_reads_now(), 2u);
  std::promise<void> third_started;
  std::atomic<bool> third_holds{false};
  std::thread third([&] {
    YoutubeReadPlace p;
    // Signals only that the thread runs. Whether it waits for a place has to be seen from the
    // counters below.
    third_started.set_value();
    p.take();
    third_holds = true;
  });
  third_started.get_future().wait();
  // Both places are taken: the third read waits for one.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Ends as soon as the third read waits or, wrongly, holds a place; the 30 s limit stops the test
  // from spinning forever.
  while (youtube_reads_waiting() == 0 && !third_holds.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(youtube_reads_waiting(), 1u);
  EXPECT_FALSE(third_holds.load());
  // Destroying a place that was taken frees it, which lets the waiting thread go on, so the join
  // below can return.
  second.reset();
  third.join();
  EXPECT_TRUE(third_holds.load());
  first.reset();
  EXPECT_EQ(youtube_reads_now(), 0u);
  // The number of places is process-wide, so it has to be put back for the tests that follow.
  set_youtube_read_places(kYoutubeReadPlaces);
}

// The same load as above, but with three places for 24 commands: all must still succeed while the
// reads take turns.
TEST_F(Lists, ManyChannelsReadInAFixedNumberOfPlaces) {
  std::vector<fakes::FakeChannel> chans;
  for (int n = 0; n < 24; ++n) chans.push_back(add(400 + n, 8));
  yt().set_latency_ms(20);
  set_youtube_read_places(3);
  // The result is dropped on purpose; the call is there so that a peak left by earlier reads does
  // not count in the check below.
  take_youtube_reads_peak();
  std::vector<std::future<Answer>> answers;
  for (auto& ch : chans)
    answers.push_back(std::async(std::launch::async, [this, id = ch.id] { return call("get_videos", {{"channelId", id}, {"refresh", true}}); }));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Answer a = answers[i].get();
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["title"], chans[i].name);
  }
  std::size_t peak = take_youtube_reads_peak();
  // A peak of at least 1 shows that the reads went through the counted places at all; without it,
  // the upper limit would hold even if nothing was counted.
  EXPECT_GE(peak, 1u);
  EXPECT_LE(peak, 3u);
  // Every place must have been given back, or later reads would have fewer to use.
  EXPECT_EQ(youtube_reads_now(), 0u);
  set_youtube_read_places(kYoutubeReadPlaces);
}

}  // namespace
}  // namespace qm
