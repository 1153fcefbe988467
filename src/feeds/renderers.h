// Mapping YouTube's listing items onto the program's records: video and
// Shorts lockups, search-result video renderers and playlist lockups.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/page_json.h"
#include "core/records.h"

namespace qm {

// A lockup whose contentType is LOCKUP_CONTENT_TYPE_VIDEO (the caller checks),
// the item's index among the page's video lockups, and the page's instant.
std::optional<Video> lockup_to_video(const json& item, std::size_t index, std::int64_t now, const std::string& channel_id);
std::optional<Video> short_to_video(const json& item, const std::string& channel_id);
// Adds the id to seen; a repeated id maps to nothing.
std::optional<Video> renderer_to_video(std::set<std::string>& seen, std::int64_t now, const std::string& channel_id,
                                       std::size_t index, const json& item);
std::optional<Playlist> lockup_to_playlist(const json& item, std::set<std::string>& seen);

// A playlist item in its renderer form (playlistVideoRenderer), read into the
// same record the same video gives as a lockup; index and now as for lockups.
// An item that cannot play (deleted, private) maps to nothing.
std::optional<Video> playlist_video_to_video(const json& item, std::size_t index, std::int64_t now,
                                             const std::string& channel_id);
std::optional<Video> playlist_video_to_video(PageNode item, std::size_t index, std::int64_t now,
                                             const std::string& channel_id);
std::optional<Video> playlist_video_to_video(TreeNode item, std::size_t index, std::int64_t now,
                                             const std::string& channel_id);

// A length in seconds as YouTube writes it: "4:05", "1:02:03"; "" for 0.
std::string duration_text(std::uint64_t seconds);

VideosPage parse_search_results(const json& value, const std::string& channel_id, std::int64_t now);
VideosPage parse_search_results(const json& value, const std::string& channel_id);
PlaylistsPage parse_playlists_page(const json& value);

// The same readers on a document read in place (PageNode) or an nlohmann value (TreeNode).
std::optional<Video> lockup_to_video(PageNode item, std::size_t index, std::int64_t now, const std::string& channel_id);
std::optional<Video> lockup_to_video(TreeNode item, std::size_t index, std::int64_t now, const std::string& channel_id);
std::optional<Video> short_to_video(PageNode item, const std::string& channel_id);
std::optional<Video> short_to_video(TreeNode item, const std::string& channel_id);
VideosPage parse_search_results(PageNode value, const std::string& channel_id, std::int64_t now);
VideosPage parse_search_results(TreeNode value, const std::string& channel_id, std::int64_t now);
PlaylistsPage parse_playlists_page(PageNode value);
PlaylistsPage parse_playlists_page(TreeNode value);

}  // namespace qm
