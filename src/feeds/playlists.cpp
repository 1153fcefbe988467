/*
 * Fetches a channel's playlists, a playlist's videos and a video's description from YouTube, and
 * turns each answer into records. First pages arrive as page text and are read through
 * with_initial_data; continuations and descriptions go through innertube_walk with a small JSON
 * body. The continuation found in one page of playlists is what more_playlists needs for the next.
 * Descriptions are kept in AppState, under descriptions_lock.
 */
#include "feeds/playlists.h"

#include "feeds/renderers.h"
#include "feeds/tabs.h"
#include "feeds/youtube_web.h"
#include "platform/http.h"

namespace qm {

PlaylistsPage channel_playlists(const std::string& channel_id) {
  YoutubeReadPlace place;
  std::string page = youtube_get(youtube_web_url("/channel/" + platform::url_encode(channel_id) + "/playlists"), place);
  return with_initial_data(page, [](auto data) {
    for (auto t : collect_key(data, "tabRenderer")) {
      if (!t.member("selected").boolean()) continue;
      // Whichever tab YouTube marked selected is read.
      return parse_playlists_page(t.member("content"));
    }
    return parse_playlists_page(data);
  });
}

PlaylistsPage more_playlists(AppState& app, const std::string& continuation) {
  return innertube_walk(app, "browse", json{{"continuation", continuation}}, "en",
                        [](auto reply) { return parse_playlists_page(reply); });
}

namespace {

// The playlist's own list of items: the selected tab's playlistVideoListRenderer
// (other shelves of that tab list videos of other playlists), else the whole
// selected tab, else the page's browse results.
template <class N>
N playlist_items_of(N data) {
  // A selected tab without content ends the loop and leads to the browse results below; later tabs
  // are not tried.
  for (N t : collect_key(data, "tabRenderer")) {
    if (!t.member("selected").boolean()) continue;
    N content = t.member("content");
    if (!content) break;
    auto lists = collect_key(content, "playlistVideoListRenderer");
    return lists.empty() ? content : lists.front();
  }
  auto grids = collect_key(data, "twoColumnBrowseResultsRenderer");
  return grids.empty() ? N() : grids.front();
}

}  // namespace

// substr clamps to the text's length, so an id shorter than four characters compares unequal
// instead of throwing.
bool is_shorts_playlist(std::string_view playlist_id) { return playlist_id.substr(0, 4) == "UUSH"; }

VideosPage read_playlist_page(std::string_view page, const std::string& playlist_id, const std::string& channel_id) {
  VideosPage out = with_initial_data(page, [&](auto data) {
    VideosPage read;
    auto title = data.member("metadata").member("playlistMetadataRenderer").member("title");
    if (title.is_string()) read.title = std::string(title.text());
    if (auto items = playlist_items_of(data)) {
      ItemsPage page_items = parse_items_page(items, channel_id, unix_now());
      read.videos = std::move(page_items.videos);
      read.continuation = std::move(page_items.continuation);
    }
    return read;
  });
  // A channel's Shorts uploads list holds nothing but Shorts, whatever its items say.
  if (is_shorts_playlist(playlist_id)) {
    for (Video& v : out.videos) {
      v.isShort = true;
      // The link is rebuilt along with the flag so that the two agree.
      v.link = youtube_web_url("/shorts/" + platform::url_encode(v.videoId));
    }
  }
  return out;
}

VideosPage playlist_videos(const std::string& playlist_id, const std::string& channel_id) {
  YoutubeReadPlace place;
  std::string page = youtube_get(youtube_web_url("/playlist?list=" + platform::url_encode(playlist_id)), place);
  ReturnedText returned(page);
  return read_playlist_page(page, playlist_id, channel_id);
}

std::string video_description(AppState& app, const std::string& video_id) {
  {
    // The lock is released before the request, so a slow fetch does not block other lookups. Two
    // threads asking for the same new video can both fetch it; the later store then replaces the
    // earlier.
    std::lock_guard g(app.descriptions_lock);
    if (auto it = app.descriptions.find(video_id); it != app.descriptions.end()) return it->second;
  }
  std::string text = innertube_walk(app, "player", json{{"videoId", video_id}}, "en", [](auto reply) {
    auto s = reply.member("videoDetails").member("shortDescription");
    // A reply without a description gives empty text, which is stored like any other, so that
    // video is not asked for again. If the walk throws, nothing is stored.
    return s.is_string() ? std::string(s.text()) : std::string();
  });
  std::lock_guard g(app.descriptions_lock);
  app.descriptions[video_id] = text;
  return text;
}

}  // namespace qm
