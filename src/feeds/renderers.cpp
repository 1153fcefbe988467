/*
 * Turns the item trees of YouTube pages and replies into Video and Playlist records. The readers
 * are templates over the node type, and the overloads at the end choose the instantiation,
 * wrapping plain JSON in a TreeNode first. Lockup and playlist items fill an ItemFacts that
 * video_from_facts makes into the record, while Shorts and search items build their Video
 * directly. An item without a valid id gives nullopt, which the list readers here leave out. Where
 * a seen set is passed, it has to be the same one for a whole listing, or duplicates get through.
 */
#include "feeds/renderers.h"

#include "feeds/atom.h"
#include "feeds/links.h"
#include "feeds/patterns.h"
#include "feeds/tabs.h"
#include "feeds/youtube_web.h"
#include "platform/http.h"

namespace qm {
namespace {

// The member several objects below v; an empty node when a step is missing.
template <class N>
N member(N v, std::initializer_list<const char*> path) {
  // A missing step leaves v empty and the remaining steps keep it empty, so callers test the
  // result once instead of every level.
  for (const char* k : path) v = v.member(k);
  return v;
}

// The text at path below v, or nothing when it is missing or not text.
template <class N>
std::optional<std::string_view> text_at(N v, std::initializer_list<const char*> path) {
  v = member(v, path);
  if (!v.is_string()) return std::nullopt;
  return v.text();
}

// For fields where missing and empty mean the same; code that must tell them apart uses text_at.
template <class N>
std::string text_or_empty(N v, std::initializer_list<const char*> path) {
  auto t = text_at(v, path);
  return t ? std::string(*t) : std::string();
}

// The url of the first or last element of a sources array, when it is text.
template <class N>
std::optional<std::string_view> source_url(N sources, bool last) {
  if (!sources.is_array() || sources.size() == 0) return std::nullopt;
  return text_at(last ? sources.back() : sources.front(), {"url"});
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }
// substr clamps to the length of s, so a text shorter than the prefix compares unequal. ends_with
// has to test the length first, because its subtraction would wrap around for a shorter text.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// Folds A to Z alone, whatever the locale; the bytes of other UTF-8 characters must be equal as
// they are.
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
// The picture address for items that bring none of their own. name is the image file:
// hqdefault.jpg for ordinary videos, oardefault.jpg for items read by short_video.
std::string default_thumb(const std::string& id, const char* name) {
  return youtube_image_url("/vi/" + platform::url_encode(id) + "/" + name);
}

// One short text of an item and its accessibility label; the label is empty when the item gives
// none.
struct Part {
  std::string text, label;
};

// Ages are coarse, so many items of a list share one. Moving each item back 60 seconds per place
// keeps the times in list order: with now 1000000, index 2 and age 3600 the result is the text for
// 1000000 - 120 - 3600 = 996280.
std::string published_text(std::int64_t now, std::size_t index, std::int64_t age) {
  // An index too big to multiply by 60 takes INT64_MAX instead, and the saturating subtractions
  // then stop at the limit of the type rather than wrap.
  std::int64_t offset = index > static_cast<std::size_t>(INT64_MAX / 60) ? INT64_MAX : static_cast<std::int64_t>(index) * 60;
  return civil_time_text(saturating_sub(saturating_sub(now, offset), age));
}

// The whole trimmed text has to be a count: "131" and "1.2K" pass, "3 days ago" does not.
bool bare_count(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  return re2::RE2::FullMatch(re2::StringPiece(t.data(), t.size()), feed_patterns().bare_count);
}

// A count YouTube writes as decimal text ("131"); nothing for anything else.
template <class N>
std::optional<std::uint64_t> unsigned_text(N v) {
  if (!v.is_string() || v.text().empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v.text()) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication: n * 10 + d fits exactly when n is at most (UINT64_MAX - d)
    // / 10. A longer number gives nullopt, not a wrapped value.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Tells "12:34" from badge words such as "LIVE" and from plain numbers. Where the colons stand is
// not checked.
bool duration_like(std::string_view t) {
  if (t.find(':') == std::string_view::npos) return false;
  for (char c : t)
    if (!(c == ':' || (c >= '0' && c <= '9'))) return false;
  return true;
}

// What one listing item says of its video, whichever form it came in; one
// reading of these makes the record, so the same video reads the same.
struct ItemFacts {
  // Has passed is_video_id before it is set, as addresses are built from it.
  std::string id;
  std::string title;
  std::vector<Part> parts;  // the item's short texts in order: views, age, schedule, viewers
  // Left empty when the item has no picture address; video_from_facts then builds the default one.
  std::optional<std::string> thumbnail;
  std::string duration;
  std::string channel_name;
  bool live = false;      // streaming now
  bool upcoming = false;  // a stream or premiere still to come
  bool members = false;
  bool is_short = false;
};

// Gives what follows the prefix, so "Premieres tomorrow" becomes "tomorrow". The first part that
// matches wins, and the prefixes are case-sensitive.
std::optional<std::string> scheduled_text(const std::vector<Part>& parts) {
  for (const Part& p : parts) {
    for (std::string_view prefix : {std::string_view("Scheduled for "), std::string_view("Premieres ")}) {
      if (starts_with(p.text, prefix)) return std::string(trim_unicode_space(std::string_view(p.text).substr(prefix.size())));
    }
  }
  return std::nullopt;
}

// Consumes f: its strings are moved out, so the code below reads the id from v.videoId and no
// longer from f.id. index is the item's place in its listing and shifts the published time.
Video video_from_facts(ItemFacts&& f, std::size_t index, std::int64_t now, const std::string& channel_id) {
  Video v;
  v.videoId = std::move(f.id);
  v.title = std::move(f.title);
  std::int64_t age = 0;
  for (const Part& p : f.parts) {
    // Within a part the label is tried before the text, and the first part that yields an age ends
    // the search. If none does, age stays 0 and the video is dated now, less the shift for its
    // place.
    auto a = parse_age(p.label);
    if (!a) a = parse_age(p.text);
    if (a) {
      age = *a;
      break;
    }
  }
  v.published = published_text(now, index, age);
  v.isShort = f.is_short;
  v.link = f.is_short ? short_link(v.videoId) : watch_link(v.videoId);
  v.thumbnail = f.thumbnail ? std::move(*f.thumbnail) : default_thumb(v.videoId, "hqdefault.jpg");
  v.duration = std::move(f.duration);
  for (const Part& p : f.parts) {
    // The label helps to choose the part, but the number is read from the text: a part with text
    // "1.2K" and label "1.2 thousand views" is chosen by its label, and parse_count gets "1.2K".
    // The first such part wins.
    if (contains(p.label, "view") || contains(p.text, "view") || bare_count(p.text)) {
      v.views = parse_count(p.text);
      break;
    }
  }
  v.channelId = channel_id;
  v.channelName = std::move(f.channel_name);
  v.membersOnly = f.members;
  std::optional<std::string> scheduled = scheduled_text(f.parts);
  // Live goes before upcoming, so an item carrying both signs reads "now". A schedule text by
  // itself is enough for "upcoming"; with the flag but no such text, liveText stays empty.
  if (f.live) {
    v.live = "now";
    for (const Part& p : f.parts) {
      if (contains(p.text, "watching")) {
        v.liveText = p.text;
        break;
      }
    }
  } else if (f.upcoming || scheduled) {
    v.live = "upcoming";
    v.liveText = scheduled.value_or("");
  }
  return v;
}

// A lockup's part that names the channel: its text links to a channel's page.
template <class N>
bool channel_part(N element) {
  // Once set it stays set, so a single channel link among several runs is enough.
  bool found = false;
  member(element, {"text", "commandRuns"}).for_each([&](N run) {
    auto id = text_at(run, {"onTap", "innertubeCommand", "browseEndpoint", "browseId"});
    if (id && starts_with(*id, "UC")) found = true;
  });
  return found;
}

// A watch command that opens the Shorts player, or an address of a Short.
template <class N>
bool opens_short(N command) {
  // A reel endpoint counts by being there and not null, whatever it holds; the address is looked
  // at when there is none.
  if (N reel = member(command, {"reelWatchEndpoint"}); reel && !reel.is_null()) return true;
  auto url = text_at(command, {"commandMetadata", "webCommandMetadata", "url"});
  return url && starts_with(*url, "/shorts/");
}

template <class N>
std::optional<Video> lockup_video(N item, std::size_t index, std::int64_t now, const std::string& channel_id) {
  auto id = text_at(item, {"contentId"});
  // The id goes into addresses: only the video-id form is taken.
  if (!id || !is_video_id(*id)) return std::nullopt;
  ItemFacts f;
  f.id = std::string(*id);
  N m = member(item, {"metadata", "lockupMetadataViewModel"});
  f.title = text_or_empty(m, {"title", "content"});
  if (N meta = member(m, {"metadata"})) {
    for (N found : collect_key(meta, "metadataParts")) {
      found.for_each([&](N e) {
        Part p{text_or_empty(e, {"text", "content"}), text_or_empty(e, {"accessibilityLabel"})};
        // The uploader's name is no count or age, whatever words it holds.
        if (channel_part(e)) {
          // The first such part gives the name, and later ones are dropped as well. Kept among the
          // parts, a channel called "Ocean views" would pass the "view" test in video_from_facts
          // and be read as the count.
          if (f.channel_name.empty()) f.channel_name = std::move(p.text);
          return;
        }
        f.parts.push_back(std::move(p));
      });
    }
    for (N b : collect_key(meta, "badgeViewModel")) {
      auto style = text_at(b, {"badgeStyle"});
      if (style && *style == "BADGE_MEMBERS_ONLY") {
        f.members = true;
        break;
      }
    }
  }
  // Takes the last picture of the list, as the other readers here do except short_video, which
  // takes the first.
  if (auto url = source_url(member(item, {"contentImage", "thumbnailViewModel", "image", "sources"}), true))
    f.thumbnail = std::string(*url);
  auto badges = collect_key(item, "thumbnailBadgeViewModel");
  // Durations and state words share one list of badges, so they are told apart by form: the first
  // text like "12:34" is the duration, while "LIVE" and "UPCOMING" fail duration_like and are
  // found by the loops below.
  for (N b : badges) {
    auto t = text_at(b, {"text"});
    if (t && duration_like(*t)) {
      f.duration = std::string(*t);
      break;
    }
  }
  for (N b : badges) {
    auto t = text_at(b, {"text"});
    if (t && equals_ignore_ascii_case(*t, "live")) f.live = true;
  }
  // Falls back to the style when no badge text said "live", so a badge with other wording still
  // counts if its style ends in _LIVE.
  if (!f.live) {
    for (N b : badges) {
      auto s = text_at(b, {"badgeStyle"});
      if (s && ends_with(*s, "_LIVE")) f.live = true;
    }
  }
  for (N b : badges) {
    auto t = text_at(b, {"text"});
    if (t && equals_ignore_ascii_case(*t, "upcoming")) f.upcoming = true;
  }
  f.is_short = opens_short(member(item, {"rendererContext", "commandContext", "onTap", "innertubeCommand"}));
  return video_from_facts(std::move(f), index, now, channel_id);
}

// A playlist item in its renderer form. Its short texts are the runs of
// `videoInfo`, parted where a run is only a separator ("2.5M views", " • ", "10 years ago").
template <class N>
std::optional<Video> playlist_video(N item, std::size_t index, std::int64_t now, const std::string& channel_id) {
  auto id = text_at(item, {"videoId"});
  if (!id || !is_video_id(*id)) return std::nullopt;
  // Deleted and private videos stay in a playlist as items that cannot play.
  if (N playable = member(item, {"isPlayable"}); playable.is_boolean() && !playable.boolean()) return std::nullopt;
  ItemFacts f;
  f.id = std::string(*id);
  f.title = renderer_text(member(item, {"title"}));
  f.channel_name = renderer_text(member(item, {"shortBylineText"}));
  std::string run_text;
  // True when a run has been added since the last separator. Separators at the start or two in a
  // row therefore push no empty part, and runs with none between them are joined: "2.5M" and "
  // views" make one part.
  bool open = false;
  member(item, {"videoInfo", "runs"}).for_each([&](N run) {
    auto t = text_at(run, {"text"});
    if (!t) return;
    std::string_view bare = trim_unicode_space(*t);
    if (bare == "\xE2\x80\xA2" || bare == "\xC2\xB7") {  // "•" and "·"
      if (open) f.parts.push_back({std::move(run_text), ""});
      // A moved-from string has unspecified contents, so it is emptied before the next part is
      // gathered.
      run_text.clear();
      open = false;
      return;
    }
    run_text.append(*t);
    open = true;
  });
  // No separator follows the last part, so it is pushed here.
  if (open) f.parts.push_back({std::move(run_text), ""});
  if (auto url = source_url(member(item, {"thumbnail", "thumbnails"}), true)) f.thumbnail = std::string(*url);
  // The number of seconds is preferred: "754" becomes "12:34". When it is missing, zero or not
  // plain digits, lengthText is used, and only if it looks like a time, so a word in its place
  // leaves the duration empty.
  if (auto secs = unsigned_text(member(item, {"lengthSeconds"})); secs && *secs > 0) {
    f.duration = duration_text(*secs);
  } else if (std::string t = renderer_text(member(item, {"lengthText"})); duration_like(t)) {
    f.duration = std::move(t);
  }
  member(item, {"thumbnailOverlays"}).for_each([&](N overlay) {
    N status = member(overlay, {"thumbnailOverlayTimeStatusRenderer"});
    if (!status) return;
    // One overlay sets at most one flag, but the flags of several overlays add up;
    // video_from_facts settles live against upcoming.
    auto style = text_at(status, {"style"});
    if (style && *style == "LIVE") f.live = true;
    else if (style && *style == "UPCOMING") f.upcoming = true;
    else if (style && *style == "SHORTS") f.is_short = true;
  });
  if (N upcoming = member(item, {"upcomingEventData"}); upcoming.is_object()) f.upcoming = true;
  if (N badges = member(item, {"badges"}); badges.is_array()) {
    badges.for_each([&](N b) {
      auto style = text_at(b, {"metadataBadgeRenderer", "style"});
      if (style && contains(*style, "MEMBERS_ONLY")) f.members = true;
    });
  }
  // Adds to the SHORTS overlay above: either sign makes the item a Short, and neither takes the
  // other back.
  if (opens_short(member(item, {"navigationEndpoint"}))) f.is_short = true;
  return video_from_facts(std::move(f), index, now, channel_id);
}

// Reads a Shorts shelf item. The id comes from the tap command, or else from entityId behind its
// fixed prefix. No age is read from these items, so published is not set.
template <class N>
std::optional<Video> short_video(N item, const std::string& channel_id) {
  std::string id;
  if (auto t = text_at(item, {"onTap", "innertubeCommand", "reelWatchEndpoint", "videoId"})) {
    id = std::string(*t);
  } else if (auto e = text_at(item, {"entityId"}); e && starts_with(*e, "shorts-shelf-item-")) {
    // 18 is the length of "shorts-shelf-item-"; what follows it is the id.
    id = std::string(e->substr(18));
  } else {
    return std::nullopt;
  }
  // Checked once for both sources, before the id goes into any address.
  if (!is_video_id(id)) return std::nullopt;
  Video v;
  v.videoId = id;
  N overlay = member(item, {"overlayMetadata"});
  v.title = text_or_empty(overlay, {"primaryText", "content"});
  if (overlay) {
    bool found = false;
    for (N parts : collect_key(overlay, "metadataParts")) {
      parts.for_each([&](N e) {
        // The first text containing "view" gives the count. This return passes over the other
        // elements of the same list, and the break below passes over the remaining lists.
        if (found) return;
        auto t = text_at(e, {"text", "content"});
        if (t && contains(*t, "view")) {
          v.views = parse_count(*t);
          found = true;
        }
      });
      if (found) break;
    }
  }
  if (auto url = source_url(member(item, {"thumbnailViewModel", "thumbnailViewModel", "image", "sources"}), false))
    v.thumbnail = std::string(*url);
  else
    v.thumbnail = default_thumb(id, "oardefault.jpg");
  v.link = short_link(id);
  v.isShort = true;
  v.channelId = channel_id;
  return v;
}

// Reads one search item and accepts each id once per seen set. A repeat gives nullopt, just like
// an item without a valid id.
template <class N>
std::optional<Video> renderer_video(std::set<std::string>& seen, std::int64_t now, const std::string& channel_id,
                                    std::size_t index, N item) {
  auto id = text_at(item, {"videoId"});
  if (!id || !is_video_id(*id)) return std::nullopt;
  // insert reports whether the id was new, so testing and recording are one step. It comes after
  // the validity check, which keeps malformed ids out of the set.
  if (!seen.insert(std::string(*id)).second) return std::nullopt;
  Video v;
  v.videoId = std::string(*id);
  N reel = member(item, {"navigationEndpoint", "reelWatchEndpoint"});
  // The address is consulted only when there is no reel endpoint.
  if (reel && !reel.is_null()) v.isShort = true;
  else if (auto url = text_at(item, {"navigationEndpoint", "commandMetadata", "webCommandMetadata", "url"}))
    v.isShort = starts_with(*url, "/shorts/");
  if (N badges = member(item, {"badges"}); badges.is_array()) {
    badges.for_each([&](N b) {
      if (v.membersOnly) return;
      auto style = text_at(b, {"metadataBadgeRenderer", "style"});
      if (style && contains(*style, "MEMBERS_ONLY")) v.membersOnly = true;
    });
  }
  if (auto url = source_url(member(item, {"thumbnail", "thumbnails"}), true)) v.thumbnail = std::string(*url);
  else v.thumbnail = default_thumb(v.videoId, "hqdefault.jpg");
  auto field = [&](const char* key) { return member(item, {key}); };
  // Without a readable age published is left unset, unlike in video_from_facts, which falls back
  // to an age of 0.
  if (auto age = parse_age(renderer_text(field("publishedTimeText")))) v.published = published_text(now, index, *age);
  v.title = renderer_text(field("title"));
  // Depends on isShort, so it has to come after the navigationEndpoint checks above.
  v.link = v.isShort ? short_link(v.videoId) : watch_link(v.videoId);
  v.views = parse_count(renderer_text(field("viewCountText")));
  v.duration = renderer_text(field("lengthText"));
  v.channelId = channel_id;
  return v;
}

// The content type must name a playlist or podcast, which passes over video lockups found in the
// same tree. The id enters seen only when the item is accepted, so an item turned away does not
// block a later one with the same id.
template <class N>
std::optional<Playlist> lockup_playlist(N item, std::set<std::string>& seen) {
  auto type = text_at(item, {"contentType"});
  if (!type || !(contains(*type, "PLAYLIST") || contains(*type, "PODCAST"))) return std::nullopt;
  auto id = text_at(item, {"contentId"});
  if (!id || !is_playlist_id(*id) || seen.count(std::string(*id))) return std::nullopt;
  seen.insert(std::string(*id));
  Playlist p;
  p.id = std::string(*id);
  N t = member(item, {"contentImage", "collectionThumbnailViewModel", "primaryThumbnail", "thumbnailViewModel"});
  p.title = text_or_empty(item, {"metadata", "lockupMetadataViewModel", "title", "content"});
  if (auto url = source_url(member(t, {"image", "sources"}), true)) p.thumbnail = std::string(*url);
  // The first badge with a text is taken as it stands; count is text here and is not parsed into a
  // number.
  if (t) {
    for (N b : collect_key(t, "thumbnailBadgeViewModel")) {
      if (auto text = text_at(b, {"text"})) {
        p.count = std::string(*text);
        break;
      }
    }
  }
  return p;
}

template <class N>
VideosPage search_results(N value, const std::string& channel_id, std::int64_t now) {
  VideosPage page;
  std::set<std::string> seen;
  auto items = collect_key(value, "videoRenderer");
  // i counts the items found, including those that are dropped. If items 0 and 2 have the same age
  // and item 1 is a duplicate, their times are set back by 0 and 120 seconds.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto v = renderer_video(seen, now, channel_id, i, items[i])) page.videos.push_back(std::move(*v));
  }
  // Looked for in the whole value and not in the kept items, so a page can have a continuation and
  // no videos.
  page.continuation = continuation_token(value);
  return page;
}

template <class N>
PlaylistsPage playlists_page(N value) {
  PlaylistsPage page;
  // Lives for one call: a playlist that turns up again on a later page is not dropped here.
  std::set<std::string> seen;
  for (N item : collect_key(value, "lockupViewModel")) {
    if (auto p = lockup_playlist(item, seen)) page.playlists.push_back(std::move(*p));
  }
  page.continuation = continuation_token(value);
  return page;
}

}  // namespace

// The record owns copies of the texts it takes, so it does not depend on the item after the
// return.
std::optional<Video> lockup_to_video(const json& item, std::size_t index, std::int64_t now, const std::string& channel_id) {
  return lockup_video(TreeNode(item), index, now, channel_id);
}
std::optional<Video> lockup_to_video(PageNode item, std::size_t index, std::int64_t now, const std::string& channel_id) {
  return lockup_video(item, index, now, channel_id);
}
std::optional<Video> lockup_to_video(TreeNode item, std::size_t index, std::int64_t now, const std::string& channel_id) {
  return lockup_video(item, index, now, channel_id);
}
std::optional<Video> playlist_video_to_video(const json& item, std::size_t index, std::int64_t now,
                                             const std::string& channel_id) {
  return playlist_video(TreeNode(item), index, now, channel_id);
}
std::optional<Video> playlist_video_to_video(PageNode item, std::size_t index, std::int64_t now,
                                             const std::string& channel_id) {
  return playlist_video(item, index, now, channel_id);
}
std::optional<Video> playlist_video_to_video(TreeNode item, std::size_t index, std::int64_t now,
                                             const std::string& channel_id) {
  return playlist_video(item, index, now, channel_id);
}

// Zero gives empty text. Minutes are padded only behind an hour: 65 gives "1:05", 3725 gives
// "1:02:05".
std::string duration_text(std::uint64_t s) {
  if (s == 0) return "";
  // Room for the largest input: UINT64_MAX seconds make 16 digits of hours, then six characters
  // and the terminator.
  char buf[48];
  if (s < 3600) std::snprintf(buf, sizeof buf, "%llu:%02llu", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                  (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
  return buf;
}

std::optional<Video> short_to_video(const json& item, const std::string& channel_id) {
  return short_video(TreeNode(item), channel_id);
}
std::optional<Video> short_to_video(PageNode item, const std::string& channel_id) { return short_video(item, channel_id); }
std::optional<Video> short_to_video(TreeNode item, const std::string& channel_id) { return short_video(item, channel_id); }
// The caller keeps seen and passes the same set for each item of a listing; parse_search_results
// does this with a set of its own.
std::optional<Video> renderer_to_video(std::set<std::string>& seen, std::int64_t now, const std::string& channel_id,
                                       std::size_t index, const json& item) {
  return renderer_video(seen, now, channel_id, index, TreeNode(item));
}
std::optional<Playlist> lockup_to_playlist(const json& item, std::set<std::string>& seen) {
  return lockup_playlist(TreeNode(item), seen);
}

VideosPage parse_search_results(const json& value, const std::string& channel_id, std::int64_t now) {
  return search_results(TreeNode(value), channel_id, now);
}
VideosPage parse_search_results(PageNode value, const std::string& channel_id, std::int64_t now) {
  return search_results(value, channel_id, now);
}
VideosPage parse_search_results(TreeNode value, const std::string& channel_id, std::int64_t now) {
  return search_results(value, channel_id, now);
}

// The clock is read once for the page, so the published times of its items differ by place and age
// alone.
VideosPage parse_search_results(const json& value, const std::string& channel_id) {
  return parse_search_results(value, channel_id, unix_now());
}

PlaylistsPage parse_playlists_page(const json& value) { return playlists_page(TreeNode(value)); }
PlaylistsPage parse_playlists_page(PageNode value) { return playlists_page(value); }
PlaylistsPage parse_playlists_page(TreeNode value) { return playlists_page(value); }

}  // namespace qm
