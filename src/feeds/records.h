// Records that cross between the native side and the pages for everything about channels.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/invocation.h"

namespace qm {

struct Source {
  std::string id;        // "yt:" + channel id
  std::string platform;  // "youtube"
  std::string name;
  std::string handle;
  std::string avatar;
  std::string url;
  std::optional<std::string> channelId;
  std::uint64_t addedAt = 0;
  std::optional<std::string> xHandle;
};

struct Video {
  std::string videoId;
  std::string title;
  std::string published;
  std::string link;
  bool isShort = false;
  std::string thumbnail;
  std::uint64_t views = 0;
  std::string duration;
  std::string channelId;
  bool membersOnly = false;
  std::string live;
  std::string liveText;
};

struct Playlist {
  std::string id;
  std::string title;
  std::string thumbnail;
  std::string count;
};

struct VideosPage {
  std::string title;
  std::vector<Video> videos;
  std::optional<std::string> continuation;
  bool partial = false;
};

struct PlaylistsPage {
  std::vector<Playlist> playlists;
  std::optional<std::string> continuation;
};

// One entry of the list cache: the last answer that was not partial and when it was stored.
struct CachedVideos {
  VideosPage page;
  std::int64_t stored_at = 0;  // Unix seconds
};

}  // namespace qm
