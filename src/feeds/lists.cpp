/*
 * Builds a channel's video lists from two sources, the Atom feed and the scraped tab pages, and
 * keeps first pages in a compressed cache inside AppState. The feed supplies dates and view
 * counts, the tab supplies further videos and the continuation token. Later pages, searches and
 * server-side orders go through innertube_walk and bypass this cache. A failed feed is tolerated
 * when the tab was read; for the Videos list the reverse holds too, but that answer is marked
 * partial and not stored. Cache ages come from a clock that can be replaced, guarded by its own
 * lock.
 */
#include "feeds/lists.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "feeds/atom.h"
#include "feeds/links.h"
#include "feeds/patterns.h"
#include "feeds/playlists.h"
#include "feeds/renderers.h"
#include "feeds/youtube_web.h"
#include "platform/kept_bytes.h"

namespace qm {
namespace {

// Guards g_clock alone; the cache has its own lock in AppState.
std::mutex g_clock_lock;
ListClock g_clock;

// Nothing means a miss for whatever reason: no entry, too old, or bytes that no longer unpack. The
// callers then read anew, and store_page overwrites the old entry.
std::optional<VideosPage> cached_page(AppState& app, const std::string& key) {
  std::int64_t now = list_clock_now();
  std::shared_ptr<const std::pmr::string> packed;
  {
    std::lock_guard g(app.channel_cache_lock);
    auto it = app.channel_cache.find(key);
    if (it == app.channel_cache.end()) return std::nullopt;
    std::int64_t age_ms = now - it->second.stored_at;
    if (age_ms < 0) age_ms = 0;  // a clock that went back: the entry is as new as it gets
    // Whole seconds are compared: an age of 599,999 ms counts as 599 and still serves, 600,000 ms
    // does not.
    if (age_ms / 1000 >= kListCacheSeconds) return std::nullopt;
    // Sharing ownership lets the lock go before the slow inflating; a store_page that replaces the
    // entry meanwhile can't free these bytes.
    packed = it->second.packed;
  }
  if (!packed) return std::nullopt;
  auto bytes = platform::inflate_kept(*packed);
  return bytes ? unpack_videos_page(*bytes) : std::nullopt;
}

void store_page(AppState& app, const std::string& key, const VideosPage& page) {
  // The packed text and its shared block come from the cache's own allocator, so that memory is
  // drawn from the same resource as the map. Packing is done before the lock is taken, to keep the
  // hold short.
  std::pmr::polymorphic_allocator<std::pmr::string> keep(app.channel_cache.get_allocator());
  std::shared_ptr<const std::pmr::string> packed =
      std::allocate_shared<std::pmr::string>(keep, platform::deflate_to_keep(pack_videos_page(page), keep.resource()));
  std::int64_t now = list_clock_now();
  std::lock_guard g(app.channel_cache_lock);
  auto it = app.channel_cache.find(key);
  if (it == app.channel_cache.end()) it = app.channel_cache.emplace(std::string_view(key), CachedVideos{}).first;
  it->second = CachedVideos{std::move(packed), now};
}

VideosPage tab_with_feed_dates(AppState& app, const std::string& channel_id, const std::string& tab, bool refresh) {
  std::string key = list_cache_key(channel_id, tab);
  if (!refresh) {
    if (auto hit = cached_page(app, key)) return std::move(*hit);
  }
  // An error here goes to the caller, unlike one from the feed: without the tab there is no list
  // to put dates on.
  ItemsPage items = scrape_channel_tab(app, channel_id, tab);
  std::optional<VideosPage> feed;
  try {
    feed = fetch_atom_feed(channel_id);
  } catch (const CommandError&) {
    // Without the feed the tab's own dates stand.
  }
  if (feed) {
    // Points into feed->videos, which must stay unchanged until the loop below has copied the
    // dates.
    std::unordered_map<std::string, const std::string*> dates;
    for (const Video& v : feed->videos) dates[v.videoId] = &v.published;
    for (Video& v : items.videos) {
      if (auto it = dates.find(v.videoId); it != dates.end()) v.published = *it->second;
    }
  }
  VideosPage page{"", std::move(items.videos), std::move(items.continuation), false};
  store_page(app, key, page);
  return page;
}

VideosPage browse_page(AppState& app, const std::string& channel_id, const std::string& token) {
  ItemsPage items = innertube_walk(app, "browse", json{{"continuation", token}}, "en",
                                   [&](auto root) { return parse_items_page(root, channel_id, unix_now()); });
  // A page that names itself as the next one would be asked for again and again.
  if (items.continuation == token) items.continuation.reset();
  return VideosPage{"", std::move(items.videos), std::move(items.continuation), false};
}

}  // namespace

// An empty function restores the steady clock. Entries stored under the earlier clock keep their
// times, so their ages are then measured against the new one.
void set_list_clock(ListClock clock) {
  std::lock_guard g(g_clock_lock);
  g_clock = std::move(clock);
}

std::int64_t list_clock_now() {
  ListClock clock;
  {
    std::lock_guard g(g_clock_lock);
    // Copied so that the clock runs outside the lock; one that itself calls set_list_clock would
    // otherwise deadlock.
    clock = g_clock;
  }
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Any tab other than shorts and streams gets the bare channel id, the key of the Videos list.
std::string list_cache_key(const std::string& channel_id, std::string_view tab) {
  if (tab == "shorts") return channel_id + ":shorts";
  if (tab == "streams") return channel_id + ":streams";
  return channel_id;
}

namespace {

// The merge, moving each video from the page it came in.
VideosPage merge_moving(VideosPage&& feed, ItemsPage&& tab) {
  // Points into feed.videos, so those videos may be moved out only after the tab loop has finished
  // with the map. When an id occurs twice, the later entry wins.
  std::unordered_map<std::string, const Video*> by_id;
  by_id.reserve(feed.videos.size());
  for (const Video& v : feed.videos) by_id[v.videoId] = &v;
  std::unordered_set<std::string> tab_ids;
  tab_ids.reserve(tab.videos.size());
  VideosPage out;
  out.title = std::move(feed.title);
  out.videos.reserve(tab.videos.size() + feed.videos.size());
  for (Video& v : tab.videos) {
    // The id is noted before the move at the end of the loop body empties v.
    tab_ids.insert(v.videoId);
    if (auto it = by_id.find(v.videoId); it != by_id.end()) {
      v.published = it->second->published;
      // A feed count of 0 is treated as unknown and leaves the tab's number: feed 0 and tab 1,200
      // gives 1,200.
      if (it->second->views != 0) v.views = it->second->views;
    }
    out.videos.push_back(std::move(v));
  }
  for (Video& v : feed.videos) {
    if (!tab_ids.count(v.videoId)) out.videos.push_back(std::move(v));
  }
  // Newest first by the date-time text; equal texts keep their order, empty ones go last.
  std::stable_sort(out.videos.begin(), out.videos.end(),
                   [](const Video& a, const Video& b) { return a.published > b.published; });
  out.continuation = std::move(tab.continuation);
  out.partial = false;
  return out;
}

}  // namespace

// Merges copies, so the caller's pages stay whole; channel_videos moves its own instead.
VideosPage merge_feed_and_tab(const VideosPage& feed, const ItemsPage& tab) {
  return merge_moving(VideosPage(feed), ItemsPage(tab));
}

VideosPage channel_videos(AppState& app, const std::string& channel_id, bool refresh) {
  const std::string key = list_cache_key(channel_id, "videos");
  if (!refresh) {
    if (auto hit = cached_page(app, key)) return std::move(*hit);
  }
  std::optional<VideosPage> feed;
  std::optional<CommandError> feed_error;
  try {
    feed = fetch_atom_feed(channel_id);
  } catch (const CommandError& e) {
    feed_error = e;
  }
  std::optional<ItemsPage> tab;
  try {
    tab = scrape_channel_tab(app, channel_id, "videos");
  } catch (const CommandError&) {
    // The feed alone still answers, marked partial.
  }
  // With no feed the catch above has set feed_error, so the dereference holds. When both reads
  // fail, the feed's error is the one reported.
  if (!feed && !tab) throw *feed_error;
  if (!tab) {
    VideosPage page = std::move(*feed);
    // Returned without store_page, so the next call tries the tab again rather than serving the
    // short list for ten minutes.
    page.continuation.reset();
    page.partial = true;
    return page;
  }
  VideosPage page;
  if (!feed) page = VideosPage{"", std::move(tab->videos), std::move(tab->continuation), false};
  else page = merge_moving(std::move(*feed), std::move(*tab));
  store_page(app, key, page);
  return page;
}

VideosPage channel_shorts(AppState& app, const std::string& channel_id, bool refresh) {
  return tab_with_feed_dates(app, channel_id, "shorts", refresh);
}

VideosPage channel_streams(AppState& app, const std::string& channel_id, bool refresh) {
  return tab_with_feed_dates(app, channel_id, "streams", refresh);
}

VideosPage more_videos(AppState& app, const std::string& channel_id, const std::string& continuation) {
  return browse_page(app, channel_id, continuation);
}

std::string cut_query(std::string_view query) {
  std::string_view t = trim_unicode_space(query);
  std::size_t chars = 0, i = 0;
  for (; i < t.size(); ++i) {
    // Counts bytes that begin a character and stops at the start of the 151st, so a character
    // isn't split: 200 two-byte letters are cut to 150, or 300 bytes.
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      if (chars == 150) break;
      ++chars;
    }
  }
  return std::string(t.substr(0, i));
}

VideosPage search_videos(AppState& app, const std::string& channel_id, const std::string& query,
                         const std::optional<std::string>& continuation) {
  // A continuation replaces the whole request: the channel id and query are then not sent. The id
  // still goes to the parser.
  json body = continuation ? json{{"continuation", *continuation}}
                           : json{{"browseId", channel_id}, {"params", "EgZzZWFyY2jyBgQKAloA"}, {"query", query}};
  return innertube_walk(app, "browse", std::move(body), "en",
                        [&](auto root) { return parse_search_results(root, channel_id, unix_now()); });
}

// Prefers YouTube's own order, reached through a token remembered from the tab's chips. Without
// one it sorts locally, but only if the first page is the whole list.
VideosPage sorted_videos(AppState& app, const std::string& channel_id, const std::string& tab, const std::string& order) {
  const std::string key = sort_token_key(channel_id, tab, order);
  std::optional<std::string> token = find_sort_token(key);
  std::optional<ItemsPage> first;
  std::optional<CommandError> read_error;
  if (!token) {
    // A tab page that fails after its chips were read (a Videos tab without
    // videos) has still given the token asked for.
    try {
      first = scrape_channel_tab(app, channel_id, tab);
    } catch (const CommandError& e) {
      read_error = e;
    }
    token = find_sort_token(key);
  }
  if (token) return browse_page(app, channel_id, *token);
  // Past this line first is set: no token means the tab was read, and that either filled first or
  // left an error.
  if (read_error) throw *read_error;
  // A continuation means more videos exist than were read, so sorting this page would give a wrong
  // top or oldest video.
  if (first->continuation) throw command_error("YouTube doesn't offer that order for this channel.");
  std::vector<Video> videos = std::move(first->videos);
  // Reversing relies on the tab listing newest first. For popular, videos with equal views keep
  // the tab's order.
  if (order == "oldest") std::reverse(videos.begin(), videos.end());
  else std::stable_sort(videos.begin(), videos.end(), [](const Video& a, const Video& b) { return a.views > b.views; });
  return VideosPage{"", std::move(videos), std::nullopt, false};
}

VideosPage members_videos(const std::string& channel_id) {
  // The members list is a playlist named after the channel: UCabc becomes UUMOabc. The id must
  // hold at least two characters, or substr throws.
  VideosPage page = playlist_videos("UUMO" + channel_id.substr(2), channel_id);
  for (Video& v : page.videos) v.membersOnly = true;
  page.title.clear();
  page.partial = false;
  return page;
}

}  // namespace qm
