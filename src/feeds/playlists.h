// A channel's playlists, a playlist's videos, and a video's description.
#pragma once
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/records.h"

namespace qm {

// All blocking; each throws the CommandError of the read that failed.
PlaylistsPage channel_playlists(const std::string& channel_id);
PlaylistsPage more_playlists(AppState& app, const std::string& continuation);
// channel_id only fills each video's channelId.
VideosPage playlist_videos(const std::string& playlist_id, const std::string& channel_id);
// The reading part of playlist_videos, on a page already fetched.
VideosPage read_playlist_page(std::string_view page, const std::string& playlist_id, const std::string& channel_id);
// A channel's Shorts uploads ("UUSH…").
bool is_shorts_playlist(std::string_view playlist_id);
// Fetched once per run and video; later calls answer from AppState's descriptions.
std::string video_description(AppState& app, const std::string& video_id);

}  // namespace qm
