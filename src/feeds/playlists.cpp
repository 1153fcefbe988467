#include "feeds/playlists.h"

#include "feeds/renderers.h"
#include "feeds/tabs.h"
#include "feeds/youtube_web.h"
#include "platform/http.h"

namespace qm {

PlaylistsPage channel_playlists(const std::string& channel_id) {
  std::string page = youtube_get(youtube_web_url("/channel/" + platform::url_encode(channel_id) + "/playlists"));
  json data = initial_data(page);
  for (const json* t : collect_key(data, "tabRenderer")) {
    auto sel = t->find("selected");
    if (sel == t->end() || !sel->is_boolean() || !sel->get<bool>()) continue;
    // Whichever tab YouTube marked selected is read.
    auto content = t->find("content");
    return parse_playlists_page(content == t->end() ? json() : *content);
  }
  return parse_playlists_page(data);
}

PlaylistsPage more_playlists(AppState& app, const std::string& continuation) {
  json reply = innertube_post(app, "browse", json{{"continuation", continuation}}, "en");
  return parse_playlists_page(reply);
}

VideosPage playlist_videos(const std::string& playlist_id, const std::string& channel_id) {
  std::string page = youtube_get(youtube_web_url("/playlist?list=" + platform::url_encode(playlist_id)));
  json data = initial_data(page);
  VideosPage out;
  if (data.is_object()) {
    auto m = data.find("metadata");
    if (m != data.end() && m->is_object()) {
      auto r = m->find("playlistMetadataRenderer");
      if (r != m->end() && r->is_object()) {
        auto t = r->find("title");
        if (t != r->end() && t->is_string()) out.title = t->get<std::string>();
      }
    }
  }
  auto grids = collect_key(data, "twoColumnBrowseResultsRenderer");
  if (!grids.empty()) {
    ItemsPage items = parse_items_page(*grids.front(), channel_id);
    out.videos = std::move(items.videos);
    out.continuation = std::move(items.continuation);
  }
  return out;
}

std::string video_description(AppState& app, const std::string& video_id) {
  {
    std::lock_guard g(app.descriptions_lock);
    if (auto it = app.descriptions.find(video_id); it != app.descriptions.end()) return it->second;
  }
  json reply = innertube_post(app, "player", json{{"videoId", video_id}}, "en");
  std::string text;
  if (reply.is_object()) {
    auto d = reply.find("videoDetails");
    if (d != reply.end() && d->is_object()) {
      auto s = d->find("shortDescription");
      if (s != d->end() && s->is_string()) text = s->get<std::string>();
    }
  }
  std::lock_guard g(app.descriptions_lock);
  app.descriptions[video_id] = text;
  return text;
}

}  // namespace qm
