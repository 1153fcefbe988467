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

VideosPage playlist_videos(const std::string& playlist_id, const std::string& channel_id) {
  YoutubeReadPlace place;
  std::string page = youtube_get(youtube_web_url("/playlist?list=" + platform::url_encode(playlist_id)), place);
  return with_initial_data(page, [&](auto data) {
    VideosPage out;
    auto title = data.member("metadata").member("playlistMetadataRenderer").member("title");
    if (title.is_string()) out.title = std::string(title.text());
    auto grids = collect_key(data, "twoColumnBrowseResultsRenderer");
    if (!grids.empty()) {
      ItemsPage items = parse_items_page(grids.front(), channel_id, unix_now());
      out.videos = std::move(items.videos);
      out.continuation = std::move(items.continuation);
    }
    return out;
  });
}

std::string video_description(AppState& app, const std::string& video_id) {
  {
    std::lock_guard g(app.descriptions_lock);
    if (auto it = app.descriptions.find(video_id); it != app.descriptions.end()) return it->second;
  }
  std::string text = innertube_walk(app, "player", json{{"videoId", video_id}}, "en", [](auto reply) {
    auto s = reply.member("videoDetails").member("shortDescription");
    return s.is_string() ? std::string(s.text()) : std::string();
  });
  std::lock_guard g(app.descriptions_lock);
  app.descriptions[video_id] = text;
  return text;
}

}  // namespace qm
