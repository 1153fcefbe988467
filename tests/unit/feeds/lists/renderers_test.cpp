// Listing items onto records: video and Shorts lockups, search results and playlists.
#include <gtest/gtest.h>

#include "feeds/atom.h"
#include "feeds/renderers.h"
#include "feeds/tabs.h"
#include "feeds/youtube_web.h"

namespace qm {
namespace {

// Builds small JSON listing items by hand and checks the records the readers make of them, field
// by field. Helper functions assemble one item each, with members that a test can set, replace or
// leave out. The tests pass such items either to a single-item reader or, wrapped in a page, to a
// page reader, which adds position, duplicates and continuation. Dates are exact because the same
// fixed time goes into each call that takes one, and the expected value is that time less 60
// seconds per place in the list and less the stated age.
const std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

// A video lockup with the given metadata parts (text, label) and thumbnail badges (text, style).
json lockup(const std::string& id, std::vector<std::pair<std::string, std::string>> parts,
            std::vector<std::pair<std::string, std::string>> badges = {}, bool members = false) {
  // Starting from an empty array keeps metadataParts an array even when no parts are given; a
  // default json would be null.
  json p = json::array();
  for (auto& [text, label] : parts) {
    json e = {{"text", {{"content", text}}}};
    // An empty label leaves the member out instead of storing an empty string, so the reader has
    // to turn to the text.
    if (!label.empty()) e["accessibilityLabel"] = label;
    p.push_back(e);
  }
  json b = json::array();
  for (auto& [text, style] : badges) {
    json e = json::object();
    if (!text.empty()) e["text"] = text;
    if (!style.empty()) e["badgeStyle"] = style;
    b.push_back({{"thumbnailBadgeViewModel", e}});
  }
  json rows = json::array({{{"metadataParts", p}}});
  // The members badge goes in a metadata row of its own, apart from the thumbnail badges, so a
  // members item needs no text part and no overlay badge.
  if (members) rows.push_back({{"badges", {{{"badgeViewModel", {{"badgeStyle", "BADGE_MEMBERS_ONLY"}}}}}}});
  json item = {{"contentType", "LOCKUP_CONTENT_TYPE_VIDEO"},
               {"metadata", {{"lockupMetadataViewModel", {{"title", {{"content", "T " + id}}}, {"metadata", {{"contentMetadataViewModel", {{"metadataRows", rows}}}}}}}}},
               {"contentImage", {{"thumbnailViewModel", {{"image", {{"sources", {{{"url", "small"}}, {{"url", "big"}}}}}}, {"overlays", {{{"thumbnailOverlayBadgeViewModel", {{"thumbnailBadges", b}}}}}}}}}}};
  // An empty id means no contentId member at all, which is how the dating test gets a lockup that
  // gives no video yet still takes a place.
  if (!id.empty()) item["contentId"] = id;
  return item;
}

json page_of(std::vector<json> items) {
  json contents = json::array();
  for (auto& i : items) contents.push_back({{"richItemRenderer", {{"content", {{"lockupViewModel", i}}}}}});
  return {{"contents", contents}};
}

TEST(LockupToVideo, DatesCountEveryVideoLockup) {
  // Item 1 alone states an age; item 2 has no id but keeps its place in the count.
  json page = page_of({lockup("aaaaaaaaaa0", {{"10 views", ""}}), lockup("aaaaaaaaaa1", {{"3 days ago", ""}}),
                       lockup("", {{"1 hour ago", ""}}), lockup("aaaaaaaaaa3", {}),
                       json{{"contentId", "PLaaaaaaaaaa"}, {"contentType", "LOCKUP_CONTENT_TYPE_PLAYLIST"}}});
  // Five items give three videos: the lockup without an id and the playlist lockup drop out. The
  // video after the gap is expected at 3 * 60 = 180 seconds before kNow, not 120, so the index has
  // to advance for a lockup that is refused.
  ItemsPage items = parse_items_page(page, "UCchannel", kNow);
  ASSERT_EQ(items.videos.size(), 3u);
  EXPECT_EQ(items.videos[0].published, civil_time_text(kNow));
  EXPECT_EQ(items.videos[1].published, civil_time_text(kNow - 60 - 259200));
  EXPECT_EQ(items.videos[2].videoId, "aaaaaaaaaa3");
  EXPECT_EQ(items.videos[2].published, civil_time_text(kNow - 180));
  EXPECT_EQ(items.videos[0].channelId, "UCchannel");
  EXPECT_EQ(items.videos[0].link, youtube_web_url("/watch?v=aaaaaaaaaa0"));
  // The lockup's image sources are "small" then "big", so this pins the choice of the last one.
  EXPECT_EQ(items.videos[0].thumbnail, "big");
  EXPECT_EQ(items.videos[0].title, "T aaaaaaaaaa0");
  EXPECT_FALSE(items.videos[0].isShort);
}

TEST(LockupToVideo, Fields) {
  struct Case {
    const char* name;
    json item;
    std::uint64_t views;
    std::string duration, live, live_text;
    bool members;
    std::int64_t age;
  };
  // Each row gives the item, then views, duration, live, liveText, members and age in seconds. A
  // row without an age text expects 0. In the duration row "SHORTS" and "12:34 AM" are passed over
  // and "12:34" wins over the later "1:02:03". In the live rows a "watching" count goes to
  // liveText and views stay 0.
  const Case cases[] = {
      {"views by label, age by text", lockup("bbbbbbbbbb0", {{"1.2M views", "1.2 million views"}, {"2 weeks ago", ""}}),
       1200000, "", "", "", false, 1209600},
      {"label tried before text", lockup("bbbbbbbbbb1", {{"5 days ago", "1 hour ago"}}), 0, "", "", "", false, 3600},
      {"bare count", lockup("bbbbbbbbbb2", {{" 845 ", ""}}), 845, "", "", "", false, 0},
      {"duration badge", lockup("bbbbbbbbbb3", {}, {{"SHORTS", ""}, {"12:34 AM", ""}, {"12:34", ""}, {"1:02:03", ""}}), 0,
       "12:34", "", "", false, 0},
      {"live by badge text", lockup("bbbbbbbbbb4", {{"1.2K watching", ""}}, {{"LIVE", ""}}), 0, "", "now",
       "1.2K watching", false, 0},
      {"live by lower-case text", lockup("bbbbbbbbbb5", {}, {{"live", ""}}), 0, "", "now", "", false, 0},
      {"live by style", lockup("bbbbbbbbbb6", {{"12 watching", ""}}, {{"", "THUMBNAIL_OVERLAY_BADGE_STYLE_LIVE"}}), 0, "",
       "now", "12 watching", false, 0},
      {"upcoming by badge", lockup("bbbbbbbbbb7", {{"Scheduled for 1/5/26, 8:00 PM", ""}}, {{"Upcoming", ""}}), 0, "",
       "upcoming", "1/5/26, 8:00 PM", false, 0},
      {"upcoming by badge without time", lockup("bbbbbbbbbb8", {}, {{"UPCOMING", ""}}), 0, "", "upcoming", "", false, 0},
      {"premiere by wording", lockup("bbbbbbbbbb9", {{"Premieres  1/5/26, 8:00 PM ", ""}}), 0, "", "upcoming",
       "1/5/26, 8:00 PM", false, 0},
      {"members badge", lockup("bbbbbbbbbc0", {}, {}, true), 0, "", "", "", true, 0},
      {"LIVE NOW is not four letters", lockup("bbbbbbbbbc1", {}, {{"LIVE NOW", ""}}), 0, "", "", "", false, 0},
  };
  for (const auto& c : cases) {
    // Index 0 takes nothing off for position, so the date below is kNow less the row's age alone:
    // "2 weeks ago" is 14 * 86400 = 1209600 seconds.
    auto v = lockup_to_video(c.item, 0, kNow, "UCx");
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->views, c.views) << c.name;
    EXPECT_EQ(v->duration, c.duration) << c.name;
    EXPECT_EQ(v->live, c.live) << c.name;
    EXPECT_EQ(v->liveText, c.live_text) << c.name;
    EXPECT_EQ(v->membersOnly, c.members) << c.name;
    EXPECT_EQ(v->published, civil_time_text(kNow - c.age)) << c.name;
  }
}

TEST(LockupToVideo, DefaultsAndRefusedIds) {
  json bare = {{"contentId", "ccccccccccc"}, {"contentType", "LOCKUP_CONTENT_TYPE_VIDEO"}};
  // Missing metadata and images are no reason to refuse an item: the title stays empty, the
  // thumbnail address is built from the id, and index 2 alone dates it 120 seconds back.
  auto v = lockup_to_video(bare, 2, kNow, "UCx");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->title, "");
  EXPECT_EQ(v->thumbnail, youtube_image_url("/vi/ccccccccccc/hqdefault.jpg"));
  EXPECT_EQ(v->published, civil_time_text(kNow - 120));
  // An id that is not of the video-id form never reaches an address.
  for (const char* id : {"../../x?y=1", "abc", "a b c d e f"}) {
    // The first and last of these ids are 11 characters long, just like a real one, so a check of
    // length alone would let them through; the characters have to be checked too.
    json item = {{"contentId", id}, {"contentType", "LOCKUP_CONTENT_TYPE_VIDEO"}};
    EXPECT_FALSE(lockup_to_video(item, 0, kNow, "UCx")) << id;
  }
  // A contentId that is a number must give no video rather than throw a JSON type error.
  EXPECT_FALSE(lockup_to_video(json{{"contentId", 5}}, 0, kNow, "UCx"));
  // An absurd age gives a date in the far past, never one in the future.
  auto old = lockup_to_video(lockup("ddddddddddd", {{"9223372036854775807 years ago", ""}}), 5, kNow, "UCx");
  ASSERT_TRUE(old);
  // The age is held at the largest 64-bit value. The expected expression does not overflow itself,
  // because kNow - 300 is positive before that maximum is taken off.
  EXPECT_EQ(old->published, civil_time_text(kNow - 300 - std::numeric_limits<std::int64_t>::max()));
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  // The exact result would be lo - 5, below the range, so it stops at lo. The next two leave the
  // range at the top and at the bottom, and 7 - 9 shows that ordinary results are left alone.
  EXPECT_EQ(saturating_sub(lo + 5, 10), lo);
  EXPECT_EQ(saturating_sub(5, lo), hi);
  EXPECT_EQ(saturating_sub(-5, hi), lo);
  EXPECT_EQ(saturating_sub(7, 9), -2);
}

json short_item(json reel, json entity, std::string views_text = "12K views") {
  // "Popular" stands before the views text, so the reader has to look past a part that is no
  // count.
  json item = {{"overlayMetadata", {{"primaryText", {{"content", "S"}}}, {"x", {{"metadataParts", {{{"text", {{"content", "Popular"}}}}, {{"text", {{"content", views_text}}}}}}}}}},
               {"thumbnailViewModel", {{"thumbnailViewModel", {{"image", {{"sources", {{{"url", "first"}}, {{"url", "second"}}}}}}}}}}};
  // A null reel leaves out the whole tap command, while an empty object keeps the endpoint but
  // gives it no videoId. A null entity likewise leaves out entityId.
  if (!reel.is_null()) item["onTap"] = {{"innertubeCommand", {{"reelWatchEndpoint", reel}}}};
  if (!entity.is_null()) item["entityId"] = entity;
  return item;
}

TEST(ShortToVideo, IdsAndFields) {
  // Both places hold an id of valid length, and the endpoint's videoId must win over the one at
  // the end of entityId.
  auto a = short_to_video(short_item({{"videoId", "sssssssssss"}}, "shorts-shelf-item-other000000"), "UCx");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->videoId, "sssssssssss");
  EXPECT_TRUE(a->isShort);
  EXPECT_EQ(a->views, 12000u);
  // Shorts take the first image source, where video lockups take the last.
  EXPECT_EQ(a->thumbnail, "first");
  EXPECT_EQ(a->link, youtube_web_url("/shorts/sssssssssss"));
  EXPECT_EQ(a->published, "");
  EXPECT_EQ(a->title, "S");

  // With no videoId in the endpoint, the id is what follows "shorts-shelf-item-" in entityId.
  // Another prefix is refused below, even with the same 11 characters after it.
  auto b = short_to_video(short_item(json::object(), "shorts-shelf-item-ttttttttttt"), "UCx");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->videoId, "ttttttttttt");
  EXPECT_FALSE(short_to_video(short_item(json::object(), json()), "UCx"));
  EXPECT_FALSE(short_to_video(short_item(json::object(), "other-ttttttttttt"), "UCx"));

  auto c = short_to_video(json{{"entityId", "shorts-shelf-item-uuuuuuuuuuu"}}, "UCx");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->thumbnail, youtube_image_url("/vi/uuuuuuuuuuu/oardefault.jpg"));
  EXPECT_EQ(c->views, 0u);
}

json renderer(const std::string& id, json extra = json::object()) {
  json r = {{"videoId", id},
            {"title", {{"runs", {{{"text", "A"}}, {{"text", "B"}}}}}},
            {"viewCountText", {{"simpleText", "1,234 views"}}},
            {"lengthText", {{"simpleText", "4:05"}}},
            {"publishedTimeText", {{"simpleText", "2 days ago"}}},
            {"thumbnail", {{"thumbnails", {{{"url", "s"}}, {{"url", "l"}}}}}}};
  // This replaces whole top-level members and does not merge inside them. Passing nullptr leaves
  // the member present with a null value, so those cases test null rather than absence.
  r.update(extra);
  return {{"videoRenderer", r}};
}

TEST(SearchResults, MapsDedupesAndIndexes) {
  json value = {{"contents",
                 {renderer("vvvvvvvvvv0"),
                  renderer("vvvvvvvvvv1", {{"navigationEndpoint", {{"commandMetadata", {{"webCommandMetadata", {{"url", "/shorts/vvvvvvvvvv1"}}}}}}}}),
                  renderer("vvvvvvvvvv0"),
                  renderer("x"),
                  renderer("vvvvvvvvvv2", {{"navigationEndpoint", {{"reelWatchEndpoint", {{"videoId", "vvvvvvvvvv2"}}}}}, {"publishedTimeText", nullptr}}),
                  renderer("vvvvvvvvvv3", {{"badges", {{{"metadataBadgeRenderer", {{"style", "BADGE_STYLE_TYPE_MEMBERS_ONLY"}}}}}}, {"thumbnail", nullptr}}),
                  json{{"continuationItemRenderer", {{"continuationEndpoint", {{"continuationCommand", {{"token", "next"}}}}}}}}}}};
  // Six renderers give four videos: the second "vvvvvvvvvv0" is a duplicate and "x" is no video
  // id. Both still use up an index, so "vvvvvvvvvv3" is dated from index 5, counted from zero,
  // which takes off 300 seconds. The token comes from the continuation item at the end.
  VideosPage page = parse_search_results(value, "UCx", kNow);
  ASSERT_EQ(page.videos.size(), 4u);
  EXPECT_EQ(page.title, "");
  EXPECT_EQ(page.continuation, "next");
  const Video& v0 = page.videos[0];
  EXPECT_EQ(v0.title, "AB");
  EXPECT_EQ(v0.views, 1234u);
  EXPECT_EQ(v0.duration, "4:05");
  EXPECT_EQ(v0.thumbnail, "l");
  EXPECT_EQ(v0.published, civil_time_text(kNow - 2 * 86400));
  EXPECT_FALSE(v0.isShort);
  // A Short is known here by its "/shorts/" address; the next one is known by a reelWatchEndpoint
  // alone.
  EXPECT_TRUE(page.videos[1].isShort);
  EXPECT_EQ(page.videos[1].link, youtube_web_url("/shorts/vvvvvvvvvv1"));
  EXPECT_EQ(page.videos[1].published, civil_time_text(kNow - 60 - 2 * 86400));
  EXPECT_TRUE(page.videos[2].isShort);
  // Search results differ from lockups here: a lockup without an age is still dated by its place.
  EXPECT_EQ(page.videos[2].published, "");  // no age, no date
  EXPECT_TRUE(page.videos[3].membersOnly);
  EXPECT_EQ(page.videos[3].published, civil_time_text(kNow - 300 - 2 * 86400));  // fifth renderer: index 5
  EXPECT_EQ(page.videos[3].thumbnail, youtube_image_url("/vi/vvvvvvvvvv3/hqdefault.jpg"));
}

json playlist(const std::string& id, const std::string& type, json badge_text = "12 videos") {
  json badges = json::array();
  // The first badge has an icon and no text, so the count has to be found in a later badge.
  // badge_text is a json value so that a test can pass something other than a string.
  badges.push_back({{"thumbnailBadgeViewModel", {{"icon", 1}}}});
  badges.push_back({{"thumbnailBadgeViewModel", {{"text", badge_text}}}});
  json tvm;
  tvm["image"]["sources"] = json::array({json{{"url", "a"}}, json{{"url", "b"}}});
  tvm["overlays"] = json::array({json{{"thumbnailOverlayBadgeViewModel", {{"thumbnailBadges", badges}}}}});
  json item;
  item["contentId"] = id;
  item["contentType"] = type;
  item["metadata"]["lockupMetadataViewModel"]["title"]["content"] = "P " + id;
  item["contentImage"]["collectionThumbnailViewModel"]["primaryThumbnail"]["thumbnailViewModel"] = tvm;
  return {{"lockupViewModel", item}};
}

TEST(Playlists, KindsDuplicatesAndFields) {
  json value = {{"items",
                 {playlist("PLaaaaaaaaaa", "LOCKUP_CONTENT_TYPE_PLAYLIST"), playlist("PLbbbbbbbbbb", "LOCKUP_CONTENT_TYPE_PODCAST", 3),
                  playlist("PLaaaaaaaaaa", "LOCKUP_CONTENT_TYPE_PLAYLIST"), playlist("PLcccccccccc", "LOCKUP_CONTENT_TYPE_VIDEO"),
                  playlist("short", "LOCKUP_CONTENT_TYPE_PLAYLIST")}}};
  // Five items give two playlists: the repeated id, the video type and the malformed id "short"
  // are left out, while a podcast counts as a playlist.
  PlaylistsPage page = parse_playlists_page(value);
  ASSERT_EQ(page.playlists.size(), 2u);
  EXPECT_EQ(page.playlists[0].id, "PLaaaaaaaaaa");
  EXPECT_EQ(page.playlists[0].title, "P PLaaaaaaaaaa");
  EXPECT_EQ(page.playlists[0].thumbnail, "b");
  EXPECT_EQ(page.playlists[0].count, "12 videos");
  EXPECT_EQ(page.playlists[1].id, "PLbbbbbbbbbb");
  EXPECT_EQ(page.playlists[1].count, "");  // a badge text that is not text
  EXPECT_FALSE(page.continuation);

  // The caller owns the set of ids already seen, and the reader adds to it. That is why the
  // identical item gives a playlist on the first call and nothing on the second; a page needs one
  // set for all its items.
  std::set<std::string> seen;
  auto bare = lockup_to_playlist(json{{"contentId", "PLdddddddddd"}, {"contentType", "X_PLAYLIST"}}, seen);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "");
  EXPECT_EQ(bare->thumbnail, "");
  EXPECT_EQ(bare->count, "");
  EXPECT_FALSE(lockup_to_playlist(json{{"contentId", "PLdddddddddd"}, {"contentType", "X_PLAYLIST"}}, seen));
}

}  // namespace
}  // namespace qm
