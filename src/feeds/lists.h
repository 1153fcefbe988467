// A channel's lists of videos (Videos, Shorts, live streams, further pages,
// search, other orders, members-only) and the cache of their first pages.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/dispatcher.h"
#include "core/records.h"
#include "feeds/tabs.h"

namespace qm {

// An entry of the list cache serves while its age in whole seconds is below this.
inline constexpr std::int64_t kListCacheSeconds = 600;

// The list cache's clock: monotonic milliseconds. Tests put a clock of their
// own in; nullptr restores the steady clock.
using ListClock = std::function<std::int64_t()>;
void set_list_clock(ListClock clock);
std::int64_t list_clock_now();

// Cache keys: the channel id, or it followed by ":shorts" / ":streams".
std::string list_cache_key(const std::string& channel_id, std::string_view tab);

// All blocking; each throws the CommandError of the read that failed.
// Feed and Videos tab merged, newest first; cached unless partial.
VideosPage channel_videos(AppState& app, const std::string& channel_id, bool refresh);
// The Shorts / streams tab with dates from the feed; cached.
VideosPage channel_shorts(AppState& app, const std::string& channel_id, bool refresh);
VideosPage channel_streams(AppState& app, const std::string& channel_id, bool refresh);
// The next page of a list from its continuation token.
VideosPage more_videos(AppState& app, const std::string& channel_id, const std::string& continuation);
// The query without white space at its ends, cut to 150 characters.
std::string cut_query(std::string_view query);
// Search within the channel: the first page for a query, or the page a continuation names.
VideosPage search_videos(AppState& app, const std::string& channel_id, const std::string& query,
                         const std::optional<std::string>& continuation);
// tab: "videos", "shorts" or "streams"; order: "popular" or "oldest".
VideosPage sorted_videos(AppState& app, const std::string& channel_id, const std::string& tab, const std::string& order);
VideosPage members_videos(const std::string& channel_id);

// The merge of the feed's page and the Videos tab's first page (no reads).
VideosPage merge_feed_and_tab(const VideosPage& feed, const ItemsPage& tab);

// get_videos, get_shorts, get_live, get_more_videos, search_channel,
// get_sorted_videos, get_members_videos, get_channel_playlists,
// get_more_playlists, get_playlist_videos, get_channel_avatar, get_description.
void register_channel_list_commands(Dispatcher& d);

}  // namespace qm
