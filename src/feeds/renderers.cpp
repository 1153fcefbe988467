#include "feeds/renderers.h"

#include "feeds/json_path.h"
#include "feeds/atom.h"
#include "feeds/links.h"
#include "feeds/patterns.h"
#include "feeds/tabs.h"
#include "feeds/youtube_web.h"
#include "platform/http.h"

namespace qm {
namespace {

const json& null_json() {
  static const json n;
  return n;
}

using json_path::member;
using json_path::text_at;

std::string text_or_empty(const json* v, std::initializer_list<const char*> path) {
  const std::string* t = text_at(v, path);
  return t ? *t : std::string();
}

// The url of the first or last element of a sources array, when it is text.
const std::string* source_url(const json* sources, bool last) {
  if (!sources || !sources->is_array() || sources->empty()) return nullptr;
  return text_at(last ? &sources->back() : &sources->front(), {"url"});
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string watch_link(const std::string& id) { return youtube_web_url("/watch?v=" + platform::url_encode(id)); }
std::string short_link(const std::string& id) { return youtube_web_url("/shorts/" + platform::url_encode(id)); }
std::string default_thumb(const std::string& id, const char* name) {
  return youtube_image_url("/vi/" + platform::url_encode(id) + "/" + name);
}

struct Part {
  std::string text, label;
};

std::vector<Part> metadata_parts(const json* m) {
  std::vector<Part> parts;
  const json* meta = member(m, {"metadata"});
  if (!meta) return parts;
  for (const json* found : collect_key(*meta, "metadataParts")) {
    if (!found->is_array()) continue;
    for (const json& e : *found) parts.push_back({text_or_empty(&e, {"text", "content"}), text_or_empty(&e, {"accessibilityLabel"})});
  }
  return parts;
}

std::string published_text(std::int64_t now, std::size_t index, std::int64_t age) {
  std::int64_t offset = index > static_cast<std::size_t>(INT64_MAX / 60) ? INT64_MAX : static_cast<std::int64_t>(index) * 60;
  return civil_time_text(saturating_sub(saturating_sub(now, offset), age));
}

bool bare_count(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  return re2::RE2::FullMatch(re2::StringPiece(t.data(), t.size()), feed_patterns().bare_count);
}

bool duration_like(const std::string& t) {
  if (t.find(':') == std::string::npos) return false;
  for (char c : t)
    if (!(c == ':' || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

std::optional<Video> lockup_to_video(const json& item, std::size_t index, std::int64_t now, const std::string& channel_id) {
  const std::string* id = text_at(&item, {"contentId"});
  // The id goes into addresses: only the video-id form is taken.
  if (!id || !is_video_id(*id)) return std::nullopt;
  Video v;
  v.videoId = *id;
  const json* m = member(&item, {"metadata", "lockupMetadataViewModel"});
  v.title = text_or_empty(m, {"title", "content"});
  auto parts = metadata_parts(m);

  std::int64_t age = 0;
  for (const Part& p : parts) {
    auto a = parse_age(p.label);
    if (!a) a = parse_age(p.text);
    if (a) {
      age = *a;
      break;
    }
  }
  v.published = published_text(now, index, age);
  v.link = watch_link(v.videoId);
  if (const std::string* url = source_url(member(&item, {"contentImage", "thumbnailViewModel", "image", "sources"}), true))
    v.thumbnail = *url;
  else
    v.thumbnail = default_thumb(v.videoId, "hqdefault.jpg");

  auto badges = collect_key(item, "thumbnailBadgeViewModel");
  for (const json* b : badges) {
    const std::string* t = text_at(b, {"text"});
    if (t && duration_like(*t)) {
      v.duration = *t;
      break;
    }
  }
  for (const Part& p : parts) {
    if (contains(p.label, "view") || contains(p.text, "view") || bare_count(p.text)) {
      v.views = parse_count(p.text);
      break;
    }
  }
  v.channelId = channel_id;
  if (const json* meta = member(m, {"metadata"})) {
    for (const json* b : collect_key(*meta, "badgeViewModel")) {
      const std::string* style = text_at(b, {"badgeStyle"});
      if (style && *style == "BADGE_MEMBERS_ONLY") {
        v.membersOnly = true;
        break;
      }
    }
  }

  std::optional<std::string> scheduled;
  for (const Part& p : parts) {
    for (std::string_view prefix : {std::string_view("Scheduled for "), std::string_view("Premieres ")}) {
      if (starts_with(p.text, prefix)) {
        scheduled = std::string(trim_unicode_space(std::string_view(p.text).substr(prefix.size())));
        break;
      }
    }
    if (scheduled) break;
  }
  bool live = false;
  for (const json* b : badges) {
    const std::string* t = text_at(b, {"text"});
    if (t && equals_ignore_ascii_case(*t, "live")) live = true;
  }
  if (!live) {
    for (const json* b : badges) {
      const std::string* s = text_at(b, {"badgeStyle"});
      if (s && ends_with(*s, "_LIVE")) live = true;
    }
  }
  if (live) {
    v.live = "now";
    for (const Part& p : parts) {
      if (contains(p.text, "watching")) {
        v.liveText = p.text;
        break;
      }
    }
  } else {
    bool upcoming = false;
    for (const json* b : badges) {
      const std::string* t = text_at(b, {"text"});
      if (t && equals_ignore_ascii_case(*t, "upcoming")) upcoming = true;
    }
    if (upcoming) {
      v.live = "upcoming";
      v.liveText = scheduled.value_or("");
    } else if (scheduled) {
      v.live = "upcoming";
      v.liveText = *scheduled;
    }
  }
  return v;
}

std::optional<Video> short_to_video(const json& item, const std::string& channel_id) {
  std::string id;
  if (const std::string* t = text_at(&item, {"onTap", "innertubeCommand", "reelWatchEndpoint", "videoId"})) {
    id = *t;
  } else if (const std::string* e = text_at(&item, {"entityId"}); e && starts_with(*e, "shorts-shelf-item-")) {
    id = e->substr(18);
  } else {
    return std::nullopt;
  }
  if (!is_video_id(id)) return std::nullopt;
  Video v;
  v.videoId = id;
  const json* overlay = member(&item, {"overlayMetadata"});
  v.title = text_or_empty(overlay, {"primaryText", "content"});
  if (overlay) {
    bool found = false;
    for (const json* parts : collect_key(*overlay, "metadataParts")) {
      if (!parts->is_array()) continue;
      for (const json& e : *parts) {
        const std::string* t = text_at(&e, {"text", "content"});
        if (t && contains(*t, "view")) {
          v.views = parse_count(*t);
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  if (const std::string* url = source_url(member(&item, {"thumbnailViewModel", "thumbnailViewModel", "image", "sources"}), false))
    v.thumbnail = *url;
  else
    v.thumbnail = default_thumb(id, "oardefault.jpg");
  v.link = short_link(id);
  v.isShort = true;
  v.channelId = channel_id;
  return v;
}

std::optional<Video> renderer_to_video(std::set<std::string>& seen, std::int64_t now, const std::string& channel_id,
                                       std::size_t index, const json& item) {
  const std::string* id = text_at(&item, {"videoId"});
  if (!id || !is_video_id(*id)) return std::nullopt;
  if (!seen.insert(*id).second) return std::nullopt;
  Video v;
  v.videoId = *id;
  const json* reel = member(&item, {"navigationEndpoint", "reelWatchEndpoint"});
  if (reel && !reel->is_null()) v.isShort = true;
  else if (const std::string* url = text_at(&item, {"navigationEndpoint", "commandMetadata", "webCommandMetadata", "url"}))
    v.isShort = starts_with(*url, "/shorts/");
  if (const json* badges = member(&item, {"badges"}); badges && badges->is_array()) {
    for (const json& b : *badges) {
      const std::string* style = text_at(&b, {"metadataBadgeRenderer", "style"});
      if (style && contains(*style, "MEMBERS_ONLY")) {
        v.membersOnly = true;
        break;
      }
    }
  }
  if (const std::string* url = source_url(member(&item, {"thumbnail", "thumbnails"}), true)) v.thumbnail = *url;
  else v.thumbnail = default_thumb(v.videoId, "hqdefault.jpg");
  auto field = [&](const char* key) -> const json& {
    const json* f = member(&item, {key});
    return f ? *f : null_json();
  };
  if (auto age = parse_age(renderer_text(field("publishedTimeText")))) v.published = published_text(now, index, *age);
  v.title = renderer_text(field("title"));
  v.link = v.isShort ? short_link(v.videoId) : watch_link(v.videoId);
  v.views = parse_count(renderer_text(field("viewCountText")));
  v.duration = renderer_text(field("lengthText"));
  v.channelId = channel_id;
  return v;
}

std::optional<Playlist> lockup_to_playlist(const json& item, std::set<std::string>& seen) {
  const std::string* type = text_at(&item, {"contentType"});
  if (!type || !(contains(*type, "PLAYLIST") || contains(*type, "PODCAST"))) return std::nullopt;
  const std::string* id = text_at(&item, {"contentId"});
  if (!id || !is_playlist_id(*id) || seen.count(*id)) return std::nullopt;
  seen.insert(*id);
  Playlist p;
  p.id = *id;
  const json* t = member(&item, {"contentImage", "collectionThumbnailViewModel", "primaryThumbnail", "thumbnailViewModel"});
  p.title = text_or_empty(&item, {"metadata", "lockupMetadataViewModel", "title", "content"});
  if (const std::string* url = source_url(member(t, {"image", "sources"}), true)) p.thumbnail = *url;
  if (t) {
    for (const json* b : collect_key(*t, "thumbnailBadgeViewModel")) {
      if (const std::string* text = text_at(b, {"text"})) {
        p.count = *text;
        break;
      }
    }
  }
  return p;
}

VideosPage parse_search_results(const json& value, const std::string& channel_id, std::int64_t now) {
  VideosPage page;
  std::set<std::string> seen;
  auto items = collect_key(value, "videoRenderer");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto v = renderer_to_video(seen, now, channel_id, i, *items[i])) page.videos.push_back(std::move(*v));
  }
  page.continuation = continuation_token(value);
  return page;
}

VideosPage parse_search_results(const json& value, const std::string& channel_id) {
  return parse_search_results(value, channel_id, unix_now());
}

PlaylistsPage parse_playlists_page(const json& value) {
  PlaylistsPage page;
  std::set<std::string> seen;
  for (const json* item : collect_key(value, "lockupViewModel")) {
    if (auto p = lockup_to_playlist(*item, seen)) page.playlists.push_back(std::move(*p));
  }
  page.continuation = continuation_token(value);
  return page;
}

}  // namespace qm
