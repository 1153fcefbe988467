// Records that cross between the native side and the pages for everything about channels.
#pragma once
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"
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
  // The uploader's name where the listing gives one (a playlist holds other
  // channels' videos); written only when known.
  std::string channelName;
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

// One entry of the list cache: the last answer that was not partial, packed
// (pack_videos_page), and when it was stored. Shared, so a lookup copies a
// pointer under the cache's lock and unpacks outside it. Deflated
// (platform::deflate_to_keep) and kept in platform::kept_memory, as the
// cache's map is.
struct CachedVideos {
  std::shared_ptr<const std::pmr::string> packed;
  std::int64_t stored_at = 0;  // the list cache's monotonic clock, in milliseconds (list_clock_now)
};

// A page in one block of bytes, for keeping: the lists of a thousand channels
// stay cached for minutes, and as one allocation each they cost neither every
// text's own allocation nor the pages those pin among the freed ones of a
// refresh. Kept pages are whole ones: the unpacked page is never partial.
std::string pack_videos_page(const VideosPage& page);
// nullopt for bytes that are not a packed page.
std::optional<VideosPage> unpack_videos_page(std::string_view packed);

// JSON forms. Answer forms are ordered objects in declaration order (compact
// when dumped); the value form of Source has sorted keys (free-form JSON).
// Optional members are left out when absent or empty, as each record says.
ojson source_answer(const Source& s);
json source_value(const Source& s);
ojson sources_answer(const std::vector<Source>& list);
ojson video_answer(const Video& v);
ojson video_answer(Video&& v);  // the same, its texts moved in
ojson playlist_answer(const Playlist& p);
ojson videos_page_answer(const VideosPage& page);
ojson videos_page_answer(VideosPage&& page);
ojson playlists_page_answer(const PlaylistsPage& page);

// The file form of the followed-channel list: "[]" when empty, otherwise the
// records with two spaces of indentation per level, no final line break.
// Text that is not valid UTF-8 is written with U+FFFD in its place.
std::string sources_file_text(const std::vector<Source>& list);

// The strict reader of list files: one JSON array of Source objects with
// only white space after it. Unknown keys are skipped; a missing required
// key, a wrong type, addedAt that is not a plain non-negative integer, or a
// known key given twice makes the whole document unreadable (nothing).
std::optional<std::vector<Source>> read_sources_text(std::string_view text);
// The same rules for one object's text.
std::optional<Source> read_source_text(std::string_view text);

// A CommandError with this sentence and no `existing`.
CommandError command_error(std::string message);
// Compact JSON text of an answer; odd text never throws (U+FFFD instead).
std::string compact_text(const ojson& v);

}  // namespace qm
