// Playlist items in both forms YouTube serves them: a real first page of January 2026
// (playlistVideoRenderer items), read as a browse answer, as a next page and as a
// playlist's web page; the same videos as renderers and as lockups; next pages that
// mix the forms; items that cannot play; items of unknown kinds; Shorts lists.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "feeds/atom.h"
#include "feeds/playlists.h"
#include "feeds/renderers.h"
#include "feeds/tabs.h"
#include "feeds/youtube_web.h"

namespace qm {
namespace {

const std::int64_t kNow = 1769450400;  // 2026-01-26T18:00:00Z, the day the reply was recorded
const std::int64_t kYear = 31557600;

std::string file_text(const std::string& path) {
  std::ifstream in(std::string(QM_FIXTURES_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

json fixture(const std::string& path) { return json::parse(file_text(path)); }

// The real reply: a browse request with the playlist's continuation answered by a reload
// of the list.
const json& real_reply() {
  static const json r = fixture("youtube/playlist-first-page-2026-01.json")["first"]["response"];
  return r;
}
const json& real_items() {
  return real_reply()["onResponseReceivedActions"][0]["reloadContinuationItemsCommand"]["continuationItems"];
}

// The same items where a playlist's web page carries them (the fixture's README gives the
// place), in a page with the reply's other members, and a last item when more follow.
std::string playlist_page_html(const json& items) {
  json data = real_reply();
  data.erase("onResponseReceivedActions");
  json& tab = data["contents"]["twoColumnBrowseResultsRenderer"]["tabs"][0]["tabRenderer"];
  tab["content"] = {{"sectionListRenderer",
                     {{"contents", {{{"itemSectionRenderer", {{"contents", {{{"playlistVideoListRenderer", {{"contents", items}, {"playlistId", "PLXJg25X-OulsVsnvZ7RVtSDW-id9_RzAO"}}}}}}}}}}}}}};
  return "<html><head><script nonce=\"n\">var ytInitialData = " + data.dump() + ";</script></head><body></body></html>";
}

json continuation(const std::string& token) {
  return {{"continuationItemRenderer",
           {{"trigger", "CONTINUATION_TRIGGER_ON_ITEM_SHOWN"},
            {"continuationEndpoint", {{"continuationCommand", {{"token", token}, {"request", "CONTINUATION_REQUEST_TYPE_BROWSE"}}}}}}}};
}

// The reply's text read in place, as replies are read.
ItemsPage read_in_place(const std::string& text) {
  PageJson doc;
  EXPECT_TRUE(doc.parse(text));
  return doc.visit([](auto root) { return parse_items_page(root, "UCowner00000000000000000", kNow); });
}

void expect_same(const Video& a, const Video& b, const std::string& what) {
  EXPECT_EQ(a.videoId, b.videoId) << what;
  EXPECT_EQ(a.title, b.title) << what;
  EXPECT_EQ(a.published, b.published) << what;
  EXPECT_EQ(a.link, b.link) << what;
  EXPECT_EQ(a.isShort, b.isShort) << what;
  EXPECT_EQ(a.thumbnail, b.thumbnail) << what;
  EXPECT_EQ(a.views, b.views) << what;
  EXPECT_EQ(a.duration, b.duration) << what;
  EXPECT_EQ(a.channelId, b.channelId) << what;
  EXPECT_EQ(a.channelName, b.channelName) << what;
  EXPECT_EQ(a.membersOnly, b.membersOnly) << what;
  EXPECT_EQ(a.live, b.live) << what;
  EXPECT_EQ(a.liveText, b.liveText) << what;
}

TEST(PlaylistItems, TheRealFirstPageReadsEveryVideoInOrder) {
  const json& items = real_items();
  ASSERT_EQ(items.size(), 17u);
  ItemsPage page = read_in_place(real_reply().dump());
  ASSERT_EQ(page.videos.size(), 17u);
  EXPECT_FALSE(page.continuation);  // a 17-video playlist ends on its first page
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json& r = items[i]["playlistVideoRenderer"];
    const Video& v = page.videos[i];
    SCOPED_TRACE(v.videoId);
    EXPECT_EQ(v.videoId, r["videoId"]);
    EXPECT_EQ(v.title, r["title"]["runs"][0]["text"]);
    EXPECT_EQ(v.duration, r["lengthText"]["simpleText"]);
    EXPECT_EQ(v.channelName, "Audio Lounge Music");
    EXPECT_EQ(v.channelId, "UCowner00000000000000000");
    EXPECT_EQ(v.link, youtube_web_url("/watch?v=" + r["videoId"].get<std::string>()));
    EXPECT_EQ(v.thumbnail, r["thumbnail"]["thumbnails"].back()["url"]);
    EXPECT_FALSE(v.isShort);
    EXPECT_FALSE(v.membersOnly);
    EXPECT_EQ(v.live, "");
  }
  // "2.5m views • 10 years ago": YouTube's lower-case suffix and its age, one minute apart per place.
  EXPECT_EQ(page.videos[0].views, 2500000u);
  EXPECT_EQ(page.videos[0].published, civil_time_text(kNow - 10 * kYear));
  EXPECT_EQ(page.videos[2].views, 4700u);  // "4.7k views"
  EXPECT_EQ(page.videos[2].published, civil_time_text(kNow - 120 - 4 * kYear));
  EXPECT_EQ(page.videos[3].views, 66000u);
  EXPECT_EQ(page.videos[16].views, 63000u);
  EXPECT_EQ(page.videos[16].published, civil_time_text(kNow - 16 * 60 - 8 * kYear));
}

TEST(PlaylistItems, APageANextPageAndAReloadGiveTheSameVideos) {
  ItemsPage reload = read_in_place(real_reply().dump());
  json next = {{"onResponseReceivedActions",
                {{{"appendContinuationItemsAction", {{"continuationItems", real_items()}, {"targetId", "pl-video-list"}}}}}}};
  next["onResponseReceivedActions"][0]["appendContinuationItemsAction"]["continuationItems"].push_back(continuation("MORE-1"));
  ItemsPage append = read_in_place(next.dump());
  EXPECT_EQ(append.continuation, "MORE-1");

  json with_more = real_items();
  with_more.push_back(continuation("PAGE-2"));
  VideosPage web = read_playlist_page(playlist_page_html(with_more), "PLXJg25X-OulsVsnvZ7RVtSDW-id9_RzAO", "UCowner00000000000000000");
  EXPECT_EQ(web.title, "Top 10 Copyright Free Music Tracks 2025");
  EXPECT_EQ(web.continuation, "PAGE-2");
  ASSERT_EQ(reload.videos.size(), 17u);
  ASSERT_EQ(append.videos.size(), 17u);
  ASSERT_EQ(web.videos.size(), 17u);
  for (std::size_t i = 0; i < 17; ++i) {
    // The page is dated when it is read; only the dates may differ.
    Video w = web.videos[i];
    w.published = reload.videos[i].published;
    expect_same(reload.videos[i], append.videos[i], "append " + std::to_string(i));
    expect_same(reload.videos[i], w, "web page " + std::to_string(i));
  }
}

TEST(PlaylistItems, BothFormsGiveTheSameAnswers) {
  json cases = fixture("feeds/playlist-items.json")["cases"];
  ASSERT_GE(cases.size(), 8u);
  for (const json& c : cases) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    auto from_renderer = playlist_video_to_video(c["renderer"]["playlistVideoRenderer"], 3, kNow, "UCx");
    const json& want = c["want"];
    if (want.is_null()) {
      EXPECT_FALSE(from_renderer);
      if (!c["lockup"].is_null()) {
        EXPECT_FALSE(lockup_to_video(c["lockup"]["lockupViewModel"], 3, kNow, "UCx"));
      }
      continue;
    }
    ASSERT_TRUE(from_renderer);
    const Video& v = *from_renderer;
    EXPECT_EQ(v.videoId, want["videoId"]);
    EXPECT_EQ(v.title, want["title"]);
    EXPECT_EQ(v.duration, want["duration"]);
    EXPECT_EQ(v.views, want["views"].get<std::uint64_t>());
    EXPECT_EQ(v.published, civil_time_text(kNow - 180 - want["age"].get<std::int64_t>()));
    EXPECT_EQ(v.channelName, want["channelName"]);
    EXPECT_EQ(v.live, want["live"]);
    EXPECT_EQ(v.liveText, want["liveText"]);
    EXPECT_EQ(v.isShort, want["isShort"].get<bool>());
    EXPECT_EQ(v.membersOnly, want["membersOnly"].get<bool>());
    EXPECT_EQ(v.link, youtube_web_url(want["link"].get<std::string>()));
    EXPECT_EQ(v.thumbnail, want["thumbnail"]);
    auto from_lockup = lockup_to_video(c["lockup"]["lockupViewModel"], 3, kNow, "UCx");
    ASSERT_TRUE(from_lockup);
    expect_same(*from_lockup, v, name);
  }
}

TEST(PlaylistItems, ANextPageMixingTheFormsKeepsItsOrderAndSkipsWhatIsNoVideo) {
  ItemsPage page = read_in_place(file_text("feeds/playlist-next-page.json"));
  ASSERT_EQ(page.videos.size(), 3u);
  EXPECT_EQ(page.videos[0].title, "Next page: a lockup");
  EXPECT_EQ(page.videos[1].title, "Next page: a renderer");
  EXPECT_EQ(page.videos[2].title, "Next page: the last one");
  // The deleted video keeps its place in the dating; the footer, of a kind not known, takes none.
  EXPECT_EQ(page.videos[0].published, civil_time_text(kNow - kYear));
  EXPECT_EQ(page.videos[1].published, civil_time_text(kNow - 60 - 2 * kYear));
  EXPECT_EQ(page.videos[2].published, civil_time_text(kNow - 180 - 6 * 86400));
  EXPECT_EQ(page.videos[1].duration, "3:20");
  EXPECT_FALSE(page.continuation);
}

TEST(PlaylistItems, PagesWithoutVideos) {
  // Only a continuation: no videos yet, but more to ask for.
  json only_more = json::array({continuation("NEXT")});
  VideosPage waiting = read_playlist_page(playlist_page_html(only_more), "PLaaaaaaaaaaaa", "UCx");
  EXPECT_TRUE(waiting.videos.empty());
  EXPECT_EQ(waiting.continuation, "NEXT");
  // Items of unknown kinds and videos that cannot play are never read as empty videos.
  json unknown = json::array({{{"playlistVideoListFooterRenderer", {{"videoId", "abcdefghijk"}}}},
                              {{"somethingNewRenderer", {{"title", {{"simpleText", "Hi"}}}}}},
                              real_items()[0]});
  unknown[2]["playlistVideoRenderer"]["isPlayable"] = false;
  unknown[2]["playlistVideoRenderer"]["title"] = {{"runs", {{{"text", "[Private video]"}}}}};
  VideosPage none = read_playlist_page(playlist_page_html(unknown), "PLaaaaaaaaaaaa", "UCx");
  EXPECT_TRUE(none.videos.empty());
  EXPECT_FALSE(none.continuation);
  // A page without page data is an empty list, not an error.
  EXPECT_TRUE(read_playlist_page("<html>no data</html>", "PLaaaaaaaaaaaa", "UCx").videos.empty());
}

TEST(PlaylistItems, OnlyTheSelectedTabsOwnListCounts) {
  // Another shelf of the same tab lists videos of some other playlist.
  std::string html = playlist_page_html(real_items());
  json other = real_items()[0];
  other["playlistVideoRenderer"]["videoId"] = "OtherShelf1";
  json data = json::parse(*initial_data_text(html));
  data["contents"]["twoColumnBrowseResultsRenderer"]["tabs"][0]["tabRenderer"]["content"]["sectionListRenderer"]["contents"].push_back(
      {{"itemSectionRenderer", {{"contents", {{{"shelfRenderer", {{"content", {{"horizontalListRenderer", {{"items", {other}}}}}}}}}}}}}});
  VideosPage page = read_playlist_page("<script>var ytInitialData = " + data.dump() + ";</script>", "PLaaaaaaaaaaaa", "UCx");
  ASSERT_EQ(page.videos.size(), 17u);
  for (const Video& v : page.videos) EXPECT_NE(v.videoId, "OtherShelf1");
}

TEST(PlaylistItems, AShortsUploadsListHoldsShorts) {
  VideosPage page = read_playlist_page(playlist_page_html(real_items()), "UUSHgSuCHiRVvkOeDTw7X_iT_A", "UCgSuCHiRVvkOeDTw7X_iT_A");
  ASSERT_EQ(page.videos.size(), 17u);
  for (const Video& v : page.videos) {
    EXPECT_TRUE(v.isShort);
    EXPECT_EQ(v.link, youtube_web_url("/shorts/" + v.videoId));
  }
  VideosPage plain = read_playlist_page(playlist_page_html(real_items()), "UUgSuCHiRVvkOeDTw7X_iT_A", "UCgSuCHiRVvkOeDTw7X_iT_A");
  EXPECT_FALSE(plain.videos[0].isShort);
}

TEST(PlaylistItems, TheMembersListFixture) {
  VideosPage page = read_playlist_page("<script>var ytInitialData = " + fixture("feeds/members-playlist-page.json").dump() + ";</script>",
                                       "UUMOgSuCHiRVvkOeDTw7X_iT_A", "UCgSuCHiRVvkOeDTw7X_iT_A");
  ASSERT_EQ(page.videos.size(), 3u);  // the private one left out
  EXPECT_EQ(page.videos[0].title, "Members first: the rehearsal");
  EXPECT_EQ(page.videos[1].duration, "1:00:00");
  for (const Video& v : page.videos) EXPECT_TRUE(v.membersOnly);
}

TEST(PlaylistItems, DurationTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, ""}, {59, "0:59"}, {245, "4:05"}, {3600, "1:00:00"}, {3723, "1:02:03"}};
  for (auto [s, want] : cases) EXPECT_EQ(duration_text(s), want) << s;
  // A length that is no plain decimal count falls back to the length text.
  json r = real_items()[0]["playlistVideoRenderer"];
  r["lengthSeconds"] = "12x";
  EXPECT_EQ(playlist_video_to_video(r, 0, kNow, "UCx")->duration, "2:11");
  r.erase("lengthText");
  EXPECT_EQ(playlist_video_to_video(r, 0, kNow, "UCx")->duration, "");
}

}  // namespace
}  // namespace qm
