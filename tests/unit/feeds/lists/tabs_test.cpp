// Tab pages: the shared JSON readers, age and count wording, page data
// extraction, and reading whole generated tab pages with their decoys.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <limits>

#include "fakes/fake_youtube.h"
#include "feeds/links.h"
#include "feeds/patterns.h"
#include "feeds/tabs.h"
#include "feeds/youtube_web.h"

namespace qm {
namespace {

using fakes::FakeYoutube;

// The two ways to fail differ: nullopt means the text is not an age, such as "2 hours" without
// "ago", while 0 means it has the form of one but its number can't be read. A month is a twelfth
// of a 31557600 second year, so "3mo ago" gives 3 * 2629800 = 7889400.
TEST(ParseAge, Table) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> age;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"5 minutes ago", 300},
      {"1 month ago", 2629800},
      {"3mo ago", 7889400},
      {"2 Weeks Ago", 1209600},
      {"10min ago", 600},
      {"1y ago", 31557600},
      {"1 second ago", 1},
      {"3 days ago", 259200},
      {"2h ago", 7200},
      {"7 s ago", 7},
      {"Streamed 2 hours ago", 7200},
      {"4 years ago", 4 * 31557600LL},
      {"3\u00a0days ago", 259200},          // a no-break space is white space
      {"yesterday", std::nullopt},
      {"2 hours", std::nullopt},
      {"1 decade ago", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999 days ago", 0},  // does not fit: 0
      {"\u0663 days ago", 0},                // a digit of another script matches but reads as 0
      {"9223372036854775807 years ago", max},  // saturates instead of wrapping
      {"9223372036854775807 seconds ago", max},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_age(c.text), c.age) << c.text;
}

// A count has no separate answer for unreadable text: "1.2.3 views" gives 0 just as "No views"
// does. 4.1 has no exact binary form, so as a double 4.1 * 1000000 lands just under 4100000 and
// dropping the fraction leaves 4099999, while 1.2 * 1000000 comes out as 1200000.
TEST(ParseCount, Table) {
  struct Case {
    const char* text;
    std::uint64_t count;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"1,234 views", 1234},
      {"1.2K", 1200},
      {"12k watching", 12000},
      {"3B", 3000000000ULL},
      {"No views", 0},
      {"4.1M", 4099999},  // truncated, not rounded
      {"1.2M", 1200000},
      {"1.2 million views", 1200000},  // the m of the next word counts
      {"845", 845},
      {"12. views", 12},
      {".5K", 500},
      {"1.2.3 views", 0},
      {". views", 0},
      {"", 0},
      {"18446744073709551616 views", max},
      {"99999999999B", max},
      {"7 K", 7000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_count(c.text), c.count) << c.text;
}

// Members are visited as a, b, k although the text has b first, which gives 2, then 1, then the
// object under k, then the 3 inside it. A match does not end the walk; its own content is searched
// next.
TEST(CollectKey, VisitsMembersInKeyOrderMatchBeforeNested) {
  json v = json::parse(R"({"b": {"k": 1}, "a": [{"k": 2}], "k": {"k": 3}})");
  auto found = collect_key(v, "k");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(*found[0], 2);
  EXPECT_EQ(*found[1], 1);
  EXPECT_EQ(*found[2], json::parse(R"({"k": 3})"));
  EXPECT_EQ(*found[3], 3);
  // Appends to what the list holds already; case matters.
  std::vector<const json*> out{&v};
  collect_key(v, "K", out);
  EXPECT_EQ(out.size(), 1u);
}

// A renderer goes before a view model, and when the last of a kind has no string token, earlier
// ones of that kind are not tried. In the third case "early" is present, but the last renderer's
// token is the number 7, so the answer is nullopt. In the key order case z is written first yet
// counts as last.
TEST(ContinuationToken, OnlyTheLastOfEachKindIsTried) {
  struct Case {
    const char* name;
    const char* json_text;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"last renderer", R"({"a":[{"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"early"}}}},
                              {"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"late"}}}}]})",
       "late"},
      {"last renderer without token falls to the view model",
       R"({"a":[{"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"early"}}}},
                {"continuationItemRenderer":{}}],
           "b":{"continuationItemViewModel":{"continuationCommand":{"innertubeCommand":{"continuationCommand":{"token":"vm"}}}}}})",
       "vm"},
      {"last renderer without token and no view model",
       R"({"a":[{"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"early"}}}},
                {"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":7}}}}]})",
       std::nullopt},
      {"view models only, last wins",
       R"({"x":[{"continuationItemViewModel":{"continuationCommand":{"innertubeCommand":{"continuationCommand":{"token":"one"}}}}},
                {"continuationItemViewModel":{"continuationCommand":{"innertubeCommand":{"continuationCommand":{"token":"two"}}}}}]})",
       "two"},
      {"key order decides what is last",
       R"({"z":{"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"z"}}}},
           "a":{"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"a"}}}}})",
       "z"},
      {"none", R"({"a":1})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(continuation_token(json::parse(c.json_text)), c.token) << c.name;
}

// The scan must find what the pattern finds: the leftmost start marker with an opening brace after
// it, up to the nearest end marker. So a marker followed by [1] is passed over for the next, and
// an end marker inside a JSON string still cuts the text there.
TEST(InitialData, ScanAgreesWithThePattern) {
  const re2::RE2 pattern(unicode_pattern(R"((?s)var ytInitialData = (\{.*?\});</script>)"));
  const char* pages[] = {
      R"(<script>var ytInitialData = {"a":1};</script>)",
      R"(var ytInitialData = {"a":{"b":[1,2]}};</script><script>var ytInitialData = {"c":2};</script>)",
      R"(var ytInitialData = [1];</script> var ytInitialData = {"b":2};</script>)",
      R"(var ytInitialData = {"a":"};</script>"};</script>)",
      "var ytInitialData = {\n\"a\":\n1\n};</script>",
      R"(var ytInitialData = {};</script>)",
      R"(var ytInitialData = {"a":1}; </script>)",
      R"(var ytInitialData = {"a":1})",
      R"(var ytInitialData ={"a":1};</script>)",
      "no data here",
  };
  // Each page also behind every length of near misses (first and last bytes
  // of the markers with other bytes between), so matches fall at every place
  // of a block and at the very end.
  const std::string misses = "};</scrip>}>var ytInitialDat = {v{};</script!};</scripX>";
  for (const char* bare : pages) {
    for (std::size_t pad = 0; pad <= misses.size(); ++pad) {
      // The expected text comes from the pattern run on the padded page, so a prefix that happens
      // to join up with the page is judged by the same rule. A pad of 0 tests the bare page.
      std::string page = misses.substr(0, pad) + bare;
      std::string want;
      bool matched = re2::RE2::PartialMatch(page, pattern, &want);
      auto got = initial_data_text(page);
      // This has to be an ASSERT: if the pattern matched and the scan did not, going on would
      // dereference an empty optional.
      ASSERT_EQ(got.has_value(), matched) << page;
      if (matched) {
        EXPECT_EQ(std::string(*got), want) << page;
      }
    }
  }
  // Null stands both for a page without data and for data that is not JSON. The second page is cut
  // at the end marker inside its string, which leaves {"a":"} to parse.
  EXPECT_EQ(initial_data(R"(var ytInitialData = {"a":1};</script>)"), json::parse(R"({"a":1})"));
  EXPECT_TRUE(initial_data(R"(var ytInitialData = {"a":"};</script>"};</script>)").is_null());
  EXPECT_TRUE(initial_data("<html></html>").is_null());
}

// A value needs at least one character, so the scan has to go on after an empty one: the second
// page gives 2.1 from its second marker. A line break inside the value is accepted, a missing end
// quote is not.
TEST(ClientVersion, ScanAgreesWithThePattern) {
  const re2::RE2 pattern(R"re("INNERTUBE_CLIENT_VERSION":"([^"]+)")re");
  const char* pages[] = {
      R"({"INNERTUBE_CLIENT_VERSION":"2.20270101.00.00"})",
      R"("INNERTUBE_CLIENT_VERSION":"","INNERTUBE_CLIENT_VERSION":"2.1")",
      "\"INNERTUBE_CLIENT_VERSION\":\"a\nb\"",
      R"("INNERTUBE_CLIENT_VERSION":"unterminated)",
      R"("INNERTUBE_CLIENT_VERSION": "spaced")",
      R"("INNERTUBE_CLIENT_VERSION":"")",
      "",
  };
  // Near misses of the marker: the name without its last letter, a hyphen in place of an
  // underscore, and the full name followed by X instead of the colon. Some cuts also leave part of
  // a marker right before the page.
  const std::string misses = "\"INNERTUBE_CLIENT_VERSIO\":\"I\"\"INNERTUBE-CLIENT_VERSION\":\"\"INNERTUBE_CLIENT_VERSION\"X\"";
  for (const char* bare : pages) {
    for (std::size_t pad = 0; pad <= misses.size(); ++pad) {
      std::string page = misses.substr(0, pad) + bare;
      std::string want;
      bool matched = re2::RE2::PartialMatch(page, pattern, &want);
      auto got = client_version_in(page);
      ASSERT_EQ(got.has_value(), matched) << page;
      if (matched) {
        EXPECT_EQ(*got, want) << page;
      }
    }
  }
}

// Pages generated small, so the tests stay quick; the decoys are the same.
fakes::FakePageOptions small_pages() {
  fakes::FakePageOptions o;
  // The other options keep their defaults, and the client version check in
  // VideosGridPassesOverDecoys depends on that.
  o.html_padding = 3000;
  o.item_noise = 400;
  return o;
}

// Each test gets a new AppState, so a client version read in one can't show up in another. Sort
// tokens are looked up without app_, by channel id, tab and order, so tests that check them use
// channel numbers of their own; a shared number could let a token stored by another test decide
// the result.
class ReadTab : public ::testing::Test {
 protected:
  void SetUp() override { app_ = std::make_shared<AppState>(); }
  ItemsPage read(const fakes::FakeChannel& ch, const std::string& tab, const fakes::FakePageOptions& o = small_pages()) {
    return read_channel_tab(*app_, fakes::fake_tab_page(ch, tab, o), ch.id, tab);
  }
  // Returns a copy made under the lock, so callers can compare it after the lock is released.
  std::string version() {
    std::lock_guard g(app_->client_version_lock);
    return app_->client_version;
  }
  std::shared_ptr<AppState> app_;
};

// The channel has 40 videos and the page yields the first 30 in order, so the continuation must be
// the token built with 30 for the latest order.
TEST_F(ReadTab, VideosGridPassesOverDecoys) {
  auto ch = fakes::make_channel(101, 40);
  ItemsPage page = read(ch, "videos");
  ASSERT_EQ(page.videos.size(), 30u);  // not the mix, not the second grid, not the Home shelf
  for (std::size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(page.videos[i].videoId, ch.videos[i].id);
    EXPECT_EQ(page.videos[i].title, ch.videos[i].title);
    EXPECT_EQ(page.videos[i].channelId, ch.id);
    EXPECT_EQ(page.videos[i].duration, ch.videos[i].duration);
    EXPECT_EQ(page.videos[i].membersOnly, ch.videos[i].members_only);
  }
  EXPECT_EQ(page.continuation, FakeYoutube::token(ch.id, "videos", "latest", 30));
  EXPECT_EQ(version(), fakes::FakePageOptions{}.client_version);
}

TEST_F(ReadTab, ChipsBeatTheSortMenuAndDropDownsAreSkipped) {
  auto ch = fakes::make_channel(102, 5);
  read(ch, "videos");
  for (const char* order : {"latest", "popular", "oldest"})
    EXPECT_EQ(find_sort_token(sort_token_key(ch.id, "videos", order)), FakeYoutube::chip_token(ch.id, "videos", order));
  // A second read replaces what the first stored.
  {
    // put is called with the store's lock held, and the block releases it before read() writes its
    // tokens to the same store.
    std::lock_guard g(sort_tokens().lock);
    sort_tokens().put(sort_token_key(ch.id, "videos", "popular"), "stale");
  }
  read(ch, "videos");
  EXPECT_EQ(find_sort_token(sort_token_key(ch.id, "videos", "popular")), FakeYoutube::chip_token(ch.id, "videos", "popular"));
}

TEST_F(ReadTab, SortMenuAloneStoresItsTokens) {
  // No chip offers Popular here, so the menu item supplies it, and the number 7 is passed over for
  // the string token beside it. OLDEST is matched without regard to case and stored as "oldest".
  // "Most liked" is not a known order, so its token is dropped although it is a string.
  json data = json::parse(R"({"contents":{"richGridRenderer":{"contents":[
      {"lockupViewModel":{"contentId":"abcdefghijk","contentType":"LOCKUP_CONTENT_TYPE_VIDEO"}}],
    "header":{"sortMenu":[{"listItemViewModel":{"title":{"content":"Popular"},"x":{"continuationCommand":{"token":7}},
                                                 "y":{"continuationCommand":{"token":"menu-popular"}}}},
                          {"listItemViewModel":{"title":{"content":"Most liked"},"x":{"continuationCommand":{"token":"no"}}}},
                          {"chipViewModel":{"text":"OLDEST","displayType":"CHIP_VIEW_MODEL_DISPLAY_TYPE_NORMAL",
                                            "c":{"continuationCommand":{"token":"chip-oldest"}}}}]}}}})");
  std::string page = "<script>var ytInitialData = " + data.dump() + ";</script>";
  std::string id = fakes::fake_channel_id(103);
  ItemsPage items = read_channel_tab(*app_, page, id, "videos");
  EXPECT_EQ(items.videos.size(), 1u);
  EXPECT_EQ(find_sort_token(sort_token_key(id, "videos", "popular")), "menu-popular");
  EXPECT_EQ(find_sort_token(sort_token_key(id, "videos", "oldest")), "chip-oldest");
  EXPECT_EQ(find_sort_token(sort_token_key(id, "videos", "most liked")), std::nullopt);
}

TEST_F(ReadTab, FallbackTabAnswersEmptyAndStoresNoChips) {
  // The page of a channel without Shorts marks Home selected; its chips must not be kept.
  json data = json::parse(R"({"contents":{"tabs":[
      {"tabRenderer":{"selected":true,"endpoint":{"commandMetadata":{"webCommandMetadata":{"url":"/@x/featured"}}},
        "content":{"richGridRenderer":{"contents":[{"lockupViewModel":{"contentId":"abcdefghijk","contentType":"LOCKUP_CONTENT_TYPE_VIDEO"}}],
          "header":{"chipViewModel":{"text":"Popular","t":{"continuationCommand":{"token":"home-popular"}}}}}}}},
      {"tabRenderer":{"selected":false,"endpoint":{"commandMetadata":{"webCommandMetadata":{"url":"/@x/shorts"}}}}}]}})");
  std::string page = "<script>var ytInitialData = " + data.dump() + ";</script>";
  std::string id = fakes::fake_channel_id(104);
  // The selected tab's address ends in featured, so the grid belongs to another tab. Its one video
  // must be left out along with its chip, and the answer is empty instead of an error.
  ItemsPage items = read_channel_tab(*app_, page, id, "shorts");
  EXPECT_TRUE(items.videos.empty());
  EXPECT_FALSE(items.continuation);
  EXPECT_EQ(find_sort_token(sort_token_key(id, "shorts", "popular")), std::nullopt);
  // The same page for the Videos tab is read: the tab check applies to other tabs only.
  EXPECT_EQ(read_channel_tab(*app_, page, id, "videos").videos.size(), 1u);

  // The same with generated pages for both optional tabs. A CommandError thrown by read() would
  // fail the test, so a missing tab must stay a normal, empty result.
  auto ch = fakes::make_channel(105, 10);
  ch.has_shorts_tab = false;
  ch.has_streams_tab = false;
  EXPECT_TRUE(read(ch, "shorts").videos.empty());
  EXPECT_TRUE(read(ch, "streams").videos.empty());
}

// The Videos tab has sentences of its own for a missing grid and for a grid without videos, where
// other tabs answer empty. Page data that can't be read is an error on the other tabs too, with
// the tab's name in the sentence.
TEST_F(ReadTab, FailureSentences) {
  auto no_tab = fakes::make_channel(106, 10);
  no_tab.has_videos_tab = false;
  auto empty = fakes::make_channel(107, 0);
  struct Case {
    const char* name;
    std::string page;
    std::string tab;
    std::string message;
  };
  // The row with version 9.2 must stay last, because the check after the loop expects the version
  // of the last page that failed.
  const Case cases[] = {
      {"no Videos grid", fakes::fake_tab_page(no_tab, "videos", small_pages()), "videos", "This channel has no Videos tab."},
      {"grid with only a continuation", fakes::fake_tab_page(empty, "videos", small_pages()), "videos",
       "No videos found on the channel's Videos tab."},
      {"no page data", R"(<script>"INNERTUBE_CLIENT_VERSION":"9.1"</script>)", "shorts", "Couldn't read the channel's shorts tab."},
      {"page data not JSON", R"("INNERTUBE_CLIENT_VERSION":"9.2" var ytInitialData = {"a":};</script>)", "streams",
       "Couldn't read the channel's streams tab."},
  };
  for (const auto& c : cases) {
    try {
      read_channel_tab(*app_, c.page, "UCxxxxxxxxxxxxxxxxxxxxxx", c.tab);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message(), c.message) << c.name;
      EXPECT_TRUE(e.existing.is_null());
    }
  }
  // The failed pages still replaced the client version.
  EXPECT_EQ(version(), "9.2");
  // Another tab without a grid is simply empty.
  auto page = read_channel_tab(*app_, R"(var ytInitialData = {"a":1};</script>)", "UCxxxxxxxxxxxxxxxxxxxxxx", "shorts");
  EXPECT_TRUE(page.videos.empty());
}

TEST_F(ReadTab, ShortsAndStreams) {
  auto ch = fakes::make_channel(108, 3, 7, 4);
  ItemsPage shorts = read(ch, "shorts");
  ASSERT_EQ(shorts.videos.size(), 7u);  // the fifth names itself through its entity id only
  for (std::size_t i = 0; i < 7; ++i) {
    const Video& v = shorts.videos[i];
    EXPECT_EQ(v.videoId, ch.shorts[i].id);
    EXPECT_TRUE(v.isShort);
    // published stays empty for a Short from this tab. The expected views go through parse_count
    // as well, so any truncation is the same on both sides.
    EXPECT_EQ(v.published, "");
    EXPECT_EQ(v.views, parse_count(ch.shorts[i].views_text));
    EXPECT_NE(v.link.find("/shorts/" + v.videoId), std::string::npos);
  }
  ItemsPage streams = read(ch, "streams");
  ASSERT_EQ(streams.videos.size(), 4u);
  // live tells three states apart: now, upcoming, and empty for a stream that is neither. liveText
  // holds the watching count for the first and the start time for the second. The fourth stream is
  // covered by the count alone.
  EXPECT_EQ(streams.videos[0].live, "now");
  EXPECT_EQ(streams.videos[0].liveText, "1.2K watching");
  EXPECT_EQ(streams.videos[1].live, "upcoming");
  EXPECT_EQ(streams.videos[1].liveText, "1/5/26, 8:00 PM");
  EXPECT_EQ(streams.videos[2].live, "");
  EXPECT_EQ(streams.videos[2].liveText, "");
  EXPECT_EQ(streams.videos[2].duration, ch.streams[2].duration);
}

TEST_F(ReadTab, FullSizePage) {
  // The size the real site serves: about 1 MB of page with a deep data object.
  auto ch = fakes::make_channel(109, 30);
  std::string page = fakes::fake_tab_page(ch, "videos", fakes::FakePageOptions{});
  // The size checks guard the test itself: with smaller generator defaults the reads below could
  // still pass without covering a page this large.
  EXPECT_GT(page.size(), 800u * 1024);
  auto text = initial_data_text(page);
  ASSERT_TRUE(text);
  EXPECT_GT(text->size(), 300u * 1024);
  json data = initial_data(page);
  // Counts nested containers: a plain value is 0, [] is 1 and {"a":[1]} is 2. The lambda calls
  // itself by name, hence std::function and not auto.
  std::function<int(const json&)> depth = [&](const json& v) {
    int d = 0;
    if (v.is_structured())
      for (const auto& e : v) d = std::max(d, depth(e));
    return v.is_structured() ? d + 1 : 0;
  };
  EXPECT_GE(depth(data), 25);
  auto items = read_channel_tab(*app_, page, ch.id, "videos");
  EXPECT_EQ(items.videos.size(), 30u);
  EXPECT_FALSE(items.continuation);
}

// What a walker sees of a node, to hold the two readers' finds side by side.
template <class N>
std::string shown(N n) {
  // Numbers, booleans and null all come out as a question mark, so {"k":1} reads {k:?,} and two
  // different numbers compare equal. Members are written in the order the node visits them, so
  // comparing two results also compares member order.
  if (n.is_string()) return "\"" + std::string(n.text()) + "\"";
  std::string out = n.is_array() ? "[" : n.is_object() ? "{" : "?";
  n.for_each([&](N e) { out += shown(e) + ","; });
  n.for_each_member([&](std::string_view k, N v) { out += std::string(k) + ":" + shown(v) + ","; });
  return out;
}

TEST(CollectKeys, ReadInPlaceGathersWhatTheTreeGathers) {
  // The in-place walk skips subtrees that hold none of the keys; these place
  // the keys where a wrong skip would lose or reorder them: after numbers (two
  // tape places each), as values, deep in arrays, inside matches, first and
  // last in their containers, repeated, and in members out of key order.
  const char* docs[] = {
      R"({"a":{"k":1}})",
      R"({"z":[1,2.5,-3,{"k":"x"}],"b":{"k":{"k":"inner"}},"a":[[[{"j":"k"}]]]})",
      R"({"k":"first","k":"last","m":{"k":[{"j":{"k":7}}]}})",
      R"([{"n":18446744073709551615},{"x":[{"k":[]}]},"k",{"k":{}}])",
      R"({"y":{"j":[{"q":1}],"k":"y"},"x":{"k":"x","j":[]},"j":{"deep":[[[{"k":"d","j":"v"}]]]}})",
      R"({"a":{"b":{"c":{"d":{}}}},"k":null,"j":true})",
      R"({"k":{"a":1,"b":[2,3]},"e":[{"k":"k"},{"j":"k"}],"kk":{"k":"kk"}})",
  };
  for (const char* text : docs) {
    json tree = json::parse(text);
    std::string copy = text;
    PageJson doc;
    ASSERT_TRUE(doc.parse(copy)) << text;
    // If the document had been read by the fallback, the comparison below could pass without the
    // in-place walk having run at all.
    ASSERT_FALSE(doc.fell_back()) << text;
    auto expect = collect_keys(TreeNode(tree), {"k", "j"});
    // The nodes are turned into text inside the visitor, so the result has one type whatever type
    // of root is passed in.
    auto got = doc.visit([](auto root) {
      std::vector<std::vector<std::string>> out;
      for (const auto& list : collect_keys(root, {"k", "j"})) {
        out.emplace_back();
        for (auto n : list) out.back().push_back(shown(n));
      }
      return out;
    });
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      std::vector<std::string> want;
      for (auto n : expect[i]) want.push_back(shown(n));
      EXPECT_EQ(got[i], want) << text << " key " << i;
    }
    // Two empty lists would also compare equal, so each document must hold at least one k.
    EXPECT_FALSE(expect[0].empty()) << text;
  }
}

TEST_F(ReadTab, DeeplyNestedPagesAnswerTheReadError) {
  // A small page far under the size cap whose data nests far deeper than any real page.
  for (std::size_t levels : {30000u, 50000u, 100000u}) {
    // The brackets balance, so the data is valid JSON and is refused for its depth alone. A reader
    // recursing once per level could run out of stack here.
    std::string deep = std::string(levels, '[') + std::string(levels, ']');
    std::string page = R"(<script>"INNERTUBE_CLIENT_VERSION":"9.3"</script>var ytInitialData = {"richGridRenderer":)" + deep +
                       "};</script>";
    try {
      read_channel_tab(*app_, page, "UCxxxxxxxxxxxxxxxxxxxxxx", "videos");
      ADD_FAILURE() << levels << ": no error";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message(), "Couldn't read the channel's videos tab.") << levels;
    }
    // The same data as a browse reply: refused, not walked.
    std::string reply = "{\"onResponseReceivedActions\":" + deep + "}";
    PageJson doc;
    EXPECT_FALSE(parse_reply(doc, reply)) << levels;
    // A value built by hand that deep is walked only down to the bound.
    json v = json::array();
    // Each round wraps v in an object and an array, two levels for one more k, which is why the
    // bound below is halved. Moving v avoids copying the whole nested value each round.
    for (std::size_t i = 0; i < levels; ++i) v = json::array({json{{"k", std::move(v)}}});
    // The count follows from the bound and not from levels, so it is the same for the three sizes.
    EXPECT_EQ(collect_key(v, "k").size(), kPageJsonMaxDepth / 2);
  }
  EXPECT_EQ(version(), "9.3");
}

}  // namespace
}  // namespace qm
