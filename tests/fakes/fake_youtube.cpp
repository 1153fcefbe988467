/*
 * Builds the pages, feeds and JSON replies of a pretend YouTube from channels held in memory, and
 * serves them over FakeHttp. Small builders each make one JSON fragment; fake_initial_data joins
 * them into a tab's page data, and html_around wraps that in padded markup. Page data carries
 * continuation tokens that spell out channel, list, order and offset, so serve_browse can work out
 * a next page from the token alone. The request handlers share the channels, switches and caches
 * under lock_, and channel pages are built after it is released. A change to a channel has to go
 * through add_channel, which drops the cached pages made from the old one.
 */
#include "fakes/fake_youtube.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <atomic>
#include <mutex>

namespace qm::fakes {

// Declared here, outside the unnamed namespace, because sort_chips and sort_menu call it long
// before its definition. Inside that namespace the same line would declare a different function.
std::string token_of(const std::string& channel_id, const std::string& list, const std::string& order,
                     std::size_t offset, char kind);

namespace {

using oj = nlohmann::ordered_json;
using nlohmann::json;

// The URL-safe base64 alphabet: a character's position is its six-bit value. Ids and noise are
// drawn from it too, so they need no escaping in links and can't contain the "|" that separates
// the fields of a token.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Scatters the bits of a number. Each step can be undone, so different inputs give different
// results, and the same input gives the same result on each run. Zero stays zero, so callers that
// may start from zero add something first.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Text of len characters that depends on nothing but the seed and the position, so a shorter text
// is the beginning of a longer one made from the same seed. Ids stay the same from run to run
// because of this.
std::string id_chars(std::uint64_t seed, std::size_t len) {
  std::string s;
  s.reserve(len);
  // The constant keeps seed 0 away from mix(0), which is 0 and would make the first ten characters
  // "AAAAAAAAAA".
  std::uint64_t x = mix(seed + 0x9e3779b97f4a7c15ULL);
  for (std::size_t i = 0; i < len; ++i) {
    // A 64-bit number holds ten characters of six bits, with four bits left over. Before every
    // tenth character those leftovers plus i are mixed into a fresh number; without this the text
    // would run out into "A"s.
    if (i % 10 == 0) x = mix(x + i);
    s += kB64[x & 63];
    x >>= 6;
  }
  return s;
}

// Opaque tracking text of the kind the real site scatters through its data.
std::string noise(std::uint64_t seed, std::size_t len) { return id_chars(seed * 7919 + len, len); }

// Encodes bytes six bits at a time, without "=" padding at the end. For example "a" is 01100001:
// the first six bits are 24, "Y", and the last two become 010000, 16, "Q", giving "YQ". Old bits
// drift off the top of buf harmlessly, as no more than the lowest few are read.
std::string b64url(const std::string& in) {
  std::string out;
  std::uint32_t buf = 0;
  int bits = 0;
  for (unsigned char c : in) {
    buf = (buf << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kB64[(buf >> bits) & 63];
    }
  }
  // Two or four bits can be left at the end; they are moved up and filled with zeros to make a
  // last character.
  if (bits > 0) out += kB64[(buf << (6 - bits)) & 63];
  return out;
}

// The reverse of b64url. A character outside the alphabet, "=" included, gives nullopt; empty
// input gives an empty string, and the zero bits that filled up the last character are dropped.
std::optional<std::string> unb64url(const std::string& in) {
  std::string out;
  std::uint32_t buf = 0;
  int bits = 0;
  for (char c : in) {
    // The search stops at 64 because the array also holds a closing NUL, which would otherwise be
    // accepted as a character with the value 64.
    const char* p = std::find(kB64, kB64 + 64, c);
    if (p == kB64 + 64) return std::nullopt;
    buf = (buf << 6) | static_cast<std::uint32_t>(p - kB64);
    bits += 6;
    // A plain "if" is enough: six new bits can complete one byte at most.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xff);
    }
  }
  return out;
}

// Writes Unix seconds as a UTC time in the form the feed uses, so 0 becomes
// "1970-01-01T00:00:00+00:00". The fields of tm count years from 1900 and months from 0, hence the
// additions. gmtime_r fills the local tm and not a buffer shared between threads.
std::string civil(std::int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[96];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

// Names an age in the largest unit that fits, rounded down: 13 days are 1123200 seconds, which is
// one whole week, so the text is "1 week ago". Under a minute it counts seconds, and zero or a
// negative age is shown as 1.
std::string age_words(std::int64_t age) {
  struct U {
    std::int64_t secs;
    const char* name;
  };
  // The order matters, since the first unit that fits is taken: largest first. A year is 365.25
  // days here and a month a twelfth of that.
  static const U units[] = {{31557600, "year"}, {2629800, "month"}, {604800, "week"},
                            {86400, "day"},     {3600, "hour"},     {60, "minute"}};
  for (auto& u : units) {
    if (age >= u.secs) {
      std::int64_t n = age / u.secs;
      return std::to_string(n) + " " + u.name + (n == 1 ? "" : "s") + " ago";
    }
  }
  return std::to_string(std::max<std::int64_t>(age, 1)) + " seconds ago";
}

// Shortens a count by cutting, never rounding up. 1234 has whole 1 and tenth 234 * 10 / 1000 = 2,
// giving "1.2K"; 1999 gives "1.9K". From ten units on, or when the tenth is 0, the decimal is left
// out: 15300 gives "15K" and 2000 gives "2K".
std::string abbreviate(std::uint64_t n) {
  auto one = [](std::uint64_t v, std::uint64_t unit, const char* suffix) {
    std::uint64_t whole = v / unit;
    std::uint64_t tenth = (v % unit) * 10 / unit;
    std::string s = std::to_string(whole);
    if (whole < 10 && tenth) {
      s += '.';
      s += std::to_string(tenth);
    }
    return s + suffix;
  };
  if (n < 1000) return std::to_string(n);
  if (n < 1000000) return one(n, 1000, "K");
  if (n < 1000000000) return one(n, 1000000, "M");
  return one(n, 1000000000, "B");
}

// Works from the last digit to the first, because groups of three are counted from the right, then
// turns the text round: 1234567 becomes "1,234,567". k counts the digits written so far, and the
// test for zero prevents a comma at the very end.
std::string with_commas(std::uint64_t n) {
  std::string s = std::to_string(n), out;
  int k = 0;
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    if (k && k % 3 == 0) out += ',';
    out += *it;
    ++k;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Escapes in one pass over the input, so the "&" of an escape just written isn't escaped again.
// Both quote characters are covered because the result also goes into attribute values.
std::string xml_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#39;"; break;
      default: o += c;
    }
  }
  return o;
}

// Here and below, nlohmann reads a brace list as an object when each element is a pair that starts
// with a string, and as an array otherwise. One pair of braces more or less therefore changes the
// shape of the JSON without a compile error.
oj content(const std::string& s) { return oj{{"content", s}}; }

// The start of the links that must lead back to the server. FakeYoutube fills in an empty
// canonical_base with its own address, so the public host is the fallback for pages built without
// a running fake.
std::string web_base(const FakePageOptions& opt) {
  return opt.canonical_base.empty() ? std::string("https://www.youtube.com") : opt.canonical_base;
}

oj logging(std::uint64_t seed, std::size_t n) {
  return oj{{"loggingDirectives",
             {{"trackingParams", noise(seed, n)},
              {"visibility", {{"types", "12"}}},
              {"clientVeSpec", {{"uiType", 172660}, {"veCounter", static_cast<int>(seed % 100000)}}}}}};
}

// Five entries, each with two pieces of noise of n / 8 characters, so the weight of the menu grows
// with n. The video's id appears in each entry as addedVideoId; a reader that collects ids
// anywhere in the data meets it here again.
oj menu_items(std::uint64_t seed, std::size_t n, const std::string& vid) {
  oj items = oj::array();
  const char* labels[] = {"Add to queue", "Save to Watch later", "Save to playlist", "Download", "Share"};
  const char* icons[] = {"ADD_TO_QUEUE_TAIL", "WATCH_LATER", "PLAYLIST_ADD", "DOWNLOAD", "SHARE"};
  for (int k = 0; k < 5; ++k) {
    items.push_back({{"listItemViewModel",
                      {{"title", content(labels[k])},
                       {"leadingImage", {{"sources", {{{"clientResource", {{"imageName", icons[k]}}}}}}}},
                       {"rendererContext",
                        {{"loggingContext", logging(seed + k, n / 8)},
                         {"commandContext",
                          {{"onTap",
                            {{"innertubeCommand",
                              {{"clickTrackingParams", noise(seed + 31 * k, n / 8)},
                               {"commandMetadata",
                                {{"webCommandMetadata", {{"sendPost", true}, {"apiUrl", "/youtubei/v1/browse/edit_playlist"}}}}},
                               {"playlistEditEndpoint",
                                {{"playlistId", "WL"}, {"actions", {{{"addedVideoId", vid}, {"action", "ACTION_ADD_VIDEO"}}}}}}}}}}}}}}}}});
  }
  return items;
}

oj menu_button(std::uint64_t seed, std::size_t n, const std::string& vid) {
  return oj{{"buttonViewModel",
             {{"iconName", "MORE_VERT"},
              {"onTap",
               {{"innertubeCommand",
                 {{"clickTrackingParams", noise(seed, 40)},
                  {"showSheetCommand",
                   {{"panelLoadingStrategy",
                     {{"inlineContent",
                       {{"sheetViewModel",
                         {{"content", {{"listViewModel", {{"listItems", menu_items(seed, n, vid)}}}}}}}}}}}}}}}}},
              {"accessibilityText", "More actions"},
              {"style", "BUTTON_VIEW_MODEL_STYLE_MONO"}}}};
}

// The two noise texts use neighbouring seeds so that they differ. Callers pass another seed for
// each size, which gives the two sizes of one picture different links.
std::string thumb(const std::string& id, const char* name, std::uint64_t seed) {
  return "https://i.ytimg.com/vi/" + id + "/" + name + "?sqp=" + noise(seed, 48) + "&rs=" + noise(seed + 1, 32);
}

// A video as a grid or list item. The seed fixes the noise and n sets how much of it there is.
// stream says whether the item stands on the streams list, which is where the live state counts.
oj video_lockup(const FakeVideo& v, std::uint64_t seed, std::size_t n, bool stream) {
  oj badges = oj::array();
  oj parts = oj::array();
  // Outside the streams list v.live is ignored and the item goes to the last branch, shown like an
  // ordinary video.
  if (stream && v.live == "now") {
    badges.push_back({{"thumbnailBadgeViewModel",
                       {{"icon", {{"sources", {{{"clientResource", {{"imageName", "LIVE"}}}}}}}},
                        {"text", "LIVE"},
                        {"badgeStyle", "THUMBNAIL_OVERLAY_BADGE_STYLE_LIVE"}}}});
    parts.push_back({{"text", content(v.live_text)}});
  } else if (stream && v.live == "upcoming") {
    badges.push_back({{"thumbnailBadgeViewModel", {{"text", "Upcoming"}, {"badgeStyle", "THUMBNAIL_OVERLAY_BADGE_STYLE_DEFAULT"}}}});
    // An upcoming stream without text ends up with no metadata parts at all, though its row is
    // still written below.
    if (!v.live_text.empty()) parts.push_back({{"text", content(v.live_text)}});
  } else {
    // Videos without a duration, such as the Shorts of make_channel, get no length badge, not an
    // empty one.
    if (!v.duration.empty())
      badges.push_back({{"thumbnailBadgeViewModel",
                         {{"text", v.duration},
                          {"badgeStyle", "THUMBNAIL_OVERLAY_BADGE_STYLE_DEFAULT"},
                          {"animationActivationTargetId", v.id},
                          {"animationActivationEntityKey", noise(seed + 5, 40)},
                          {"animatedText", "Now playing"},
                          {"animationActivationEntitySelectorType", "THUMBNAIL_BADGE_ANIMATION_ENTITY_SELECTOR_TYPE_PLAYER_STATE"}}}});
    // The visible text is the shortened count, for example "1.2K views"; the exact one is found in
    // the accessibility label alone.
    if (!v.views_text.empty())
      parts.push_back({{"text", content(v.views_text)}, {"accessibilityLabel", with_commas(v.views) + " views"}});
    if (!v.age_text.empty()) parts.push_back({{"text", content(stream ? "Streamed " + v.age_text : v.age_text)}});
  }
  // The row with the members' badge comes first when there is one, which moves the views and age
  // from the first row to the second. Readers have to look for a row by its content and not by its
  // position.
  oj rows = oj::array();
  if (v.members_only)
    rows.push_back({{"badges", {{{"badgeViewModel", {{"badgeText", "Members only"}, {"badgeStyle", "BADGE_MEMBERS_ONLY"}}}}}}});
  rows.push_back({{"metadataParts", parts}});
  oj sources = oj::array();
  sources.push_back({{"url", thumb(v.id, "hqdefault.jpg", seed + 7)}, {"width", 168}, {"height", 94}});
  sources.push_back({{"url", thumb(v.id, "hqdefault.jpg", seed + 9)}, {"width", 336}, {"height", 188}});
  oj tvm;
  tvm["image"]["sources"] = sources;
  oj badge_overlay;
  badge_overlay["thumbnailOverlayBadgeViewModel"] = {{"thumbnailBadges", badges},
                                                     {"position", "THUMBNAIL_OVERLAY_BADGE_POSITION_BOTTOM_END"}};
  oj hover;
  hover["thumbnailHoverOverlayToggleActionsViewModel"]["buttons"] = oj::array();
  oj button;
  button["toggleButtonViewModel"]["defaultButtonViewModel"]["buttonViewModel"] = {
      {"iconName", "WATCH_LATER"}, {"trackingParams", noise(seed + 11, n / 10)}};
  hover["thumbnailHoverOverlayToggleActionsViewModel"]["buttons"].push_back(button);
  // The hover buttons are an overlay as well, so the badges must be found by key among the
  // overlays.
  tvm["overlays"] = oj::array({badge_overlay, hover});

  oj lm;
  lm["title"] = content(v.title);
  lm["metadata"]["contentMetadataViewModel"] = {{"metadataRows", rows}, {"delimiter", " • "}};
  lm["menuButton"] = menu_button(seed + 13, n, v.id);

  oj cmd;
  cmd["clickTrackingParams"] = noise(seed + 19, n / 10);
  cmd["commandMetadata"]["webCommandMetadata"] = {
      {"url", "/watch?v=" + v.id}, {"webPageType", "WEB_PAGE_TYPE_WATCH"}, {"rootVe", 3832}};
  cmd["watchEndpoint"]["videoId"] = v.id;
  cmd["watchEndpoint"]["watchEndpointSupportedOnesieConfig"]["html5PlaybackOnesieConfig"]["commonConfig"]["url"] =
      "https://rr1---sn-fake.googlevideo.com/initplayback?source=youtube&oeis=1&c=WEB&oad=3200&ovd=3200&oaad=11000"
      "&oavd=11000&ocs=700&oewis=1&oputc=1&ofpcc=1&msp=1&odepv=1&id=" +
      noise(seed + 23, n / 10);

  oj lockup;
  lockup["contentImage"]["thumbnailViewModel"] = std::move(tvm);
  lockup["metadata"]["lockupMetadataViewModel"] = std::move(lm);
  lockup["contentId"] = v.id;
  lockup["contentType"] = "LOCKUP_CONTENT_TYPE_VIDEO";
  lockup["rendererContext"]["loggingContext"] = logging(seed + 17, n / 6);
  // The label joins title, views and age even when some are empty, so it may end in spaces.
  lockup["rendererContext"]["accessibilityContext"]["label"] = v.title + " " + v.views_text + " " + v.age_text;
  lockup["rendererContext"]["commandContext"]["onTap"]["innertubeCommand"] = std::move(cmd);
  oj out;
  out["lockupViewModel"] = std::move(lockup);
  return out;
}

// A playlist's item as YouTube's pages of January 2026 list it.
oj playlist_video_item(const FakeVideo& v, const FakeChannel& ch, std::size_t index, std::uint64_t seed, std::size_t n,
                       bool members_badge) {
  // This form differs from video_lockup in where things are: the id is videoId and not contentId,
  // the title is made of runs, and the length stands in lengthText and lengthSeconds as well as in
  // an overlay. The index is the position in the whole list, not on the page.
  oj r;
  r["videoId"] = v.id;
  r["thumbnail"]["thumbnails"] = oj::array({{{"url", thumb(v.id, "hqdefault.jpg", seed + 7)}, {"width", 168}, {"height", 94}},
                                            {{"url", thumb(v.id, "hqdefault.jpg", seed + 9)}, {"width", 336}, {"height", 188}}});
  r["title"] = {{"runs", {{{"text", v.title}}}}, {"accessibility", {{"accessibilityData", {{"label", v.title + " " + v.duration}}}}}};
  r["index"] = {{"simpleText", std::to_string(index + 1)}};
  oj channel_link;
  channel_link["clickTrackingParams"] = noise(seed + 3, 40);
  channel_link["commandMetadata"]["webCommandMetadata"] = {
      {"url", "/" + ch.handle}, {"webPageType", "WEB_PAGE_TYPE_CHANNEL"}, {"rootVe", 3611}, {"apiUrl", "/youtubei/v1/browse"}};
  channel_link["browseEndpoint"] = {{"browseId", ch.id}, {"canonicalBaseUrl", "/" + ch.handle}};
  oj byline_run = {{"text", ch.name}, {"navigationEndpoint", std::move(channel_link)}};
  r["shortBylineText"]["runs"] = oj::array({std::move(byline_run)});
  oj overlays = oj::array();
  if (!v.duration.empty()) {
    r["lengthText"] = {{"accessibility", {{"accessibilityData", {{"label", v.duration}}}}}, {"simpleText", v.duration}};
    overlays.push_back({{"thumbnailOverlayTimeStatusRenderer", {{"text", {{"simpleText", v.duration}}}, {"style", "DEFAULT"}}}});
  }
  // Positions are counted in two ways here, as in the rest of the item: the link and the visible
  // index start at 1, the endpoint's index at 0.
  r["navigationEndpoint"] = {{"clickTrackingParams", noise(seed + 19, n / 10)},
                             {"commandMetadata", {{"webCommandMetadata", {{"url", "/watch?v=" + v.id + "&index=" + std::to_string(index + 1)}, {"webPageType", "WEB_PAGE_TYPE_WATCH"}, {"rootVe", 3832}}}}},
                             {"watchEndpoint", {{"videoId", v.id}, {"index", index}, {"params", "OAI%3D"}}}};
  // The length in seconds, from "m:ss" or "h:mm:ss".
  std::uint64_t secs = 0, field = 0;
  // The added ":" closes the last field, so no extra step is needed after the loop. For "1:10:05"
  // secs goes 1, then 1 * 60 + 10 = 70, then 70 * 60 + 5 = 4205.
  for (char c : v.duration + ":") {
    if (c == ':') {
      secs = secs * 60 + field;
      field = 0;
    } else if (c >= '0' && c <= '9') {
      field = field * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  // An empty duration would come out as 0 seconds, so the key is left out instead.
  if (!v.duration.empty()) r["lengthSeconds"] = std::to_string(secs);
  r["trackingParams"] = noise(seed + 17, n / 6);
  r["isPlayable"] = true;
  r["menu"]["menuRenderer"]["items"] = oj::array({{{"menuServiceItemRenderer", {{"text", {{"runs", {{{"text", "Add to queue"}}}}}}, {"icon", {{"iconType", "ADD_TO_QUEUE_TAIL"}}}, {"trackingParams", noise(seed + 21, n / 8)}}}}});
  overlays.push_back({{"thumbnailOverlayNowPlayingRenderer", {{"text", {{"runs", {{{"text", "Now playing"}}}}}}}}});
  r["thumbnailOverlays"] = overlays;
  // Views and age are separate runs, and the bullet stands between them just when both are there.
  // With neither, the list of runs is empty.
  oj info = oj::array();
  if (!v.views_text.empty()) info.push_back({{"text", v.views_text}});
  if (!v.views_text.empty() && !v.age_text.empty()) info.push_back({{"text", " \xE2\x80\xA2 "}});
  if (!v.age_text.empty()) info.push_back({{"text", v.age_text}});
  r["videoInfo"] = {{"runs", info}};
  // The caller decides about the badge, not v.members_only alone: the list of members' videos
  // shows it, while the uploads list passes false and shows a members' video without one.
  if (members_badge)
    r["badges"] = oj::array({{{"metadataBadgeRenderer", {{"icon", {{"iconType", "SPONSORSHIP_STAR"}}}, {"style", "BADGE_STYLE_TYPE_MEMBERS_ONLY"}, {"label", "Members only"}}}}});
  return oj{{"playlistVideoRenderer", std::move(r)}};
}

// index is the place in the whole ordered list, so which Shorts go without a videoId (4, 9, 14 and
// so on) doesn't depend on the page size. It does depend on the order asked for.
oj short_lockup(const FakeVideo& v, std::size_t index, std::uint64_t seed, std::size_t n) {
  oj reel = {{"playerParams", noise(seed + 3, 60)},
             {"thumbnail", {{"thumbnails", {{{"url", thumb(v.id, "frame0.jpg", seed)}, {"width", 1080}, {"height", 1920}}}},
                            {"isOriginalAspectRatio", true}}},
             {"overlay", {{"reelPlayerOverlayRenderer", {{"style", "REEL_PLAYER_OVERLAY_STYLE_SHORTS"}, {"trackingParams", noise(seed + 4, n / 6)}}}}},
             {"params", "CAYwAg%3D%3D"},
             {"sequenceProvider", "REEL_WATCH_SEQUENCE_PROVIDER_RPC"},
             {"sequenceParams", noise(seed + 5, n / 6)},
             {"loggingContext", {{"vssLoggingContext", {{"serializedContextData", noise(seed + 6, n / 6)}}}}},
             {"ustreamerConfig", noise(seed + 8, n / 4)}};
  // Every fifth Short names itself only through its entity id.
  if (index % 5 != 4) reel["videoId"] = v.id;
  oj meta = {{"primaryText", content(v.title)}};
  // Without a views text both places that would carry it are left out, secondaryText as well as
  // metadataParts.
  if (!v.views_text.empty()) {
    meta["secondaryText"] = content(v.views_text);
    meta["metadataParts"] = oj::array({{{"text", content(v.views_text)}}});
  }
  return oj{{"shortsLockupViewModel",
             {{"entityId", "shorts-shelf-item-" + v.id},
              {"accessibilityText", v.title + ", " + v.views_text + " - play Short"},
              {"thumbnailViewModel",
               {{"thumbnailViewModel",
                 {{"image", {{"sources", {{{"url", thumb(v.id, "oar2.jpg", seed + 1)}, {"width", 1080}, {"height", 1920}}}}}},
                  {"isShort", true}}}}},
              {"onTap",
               {{"innertubeCommand",
                 {{"clickTrackingParams", noise(seed + 2, 40)},
                  {"commandMetadata",
                   {{"webCommandMetadata", {{"url", "/shorts/" + v.id}, {"webPageType", "WEB_PAGE_TYPE_SHORTS"}, {"rootVe", 37414}}}}},
                  {"reelWatchEndpoint", reel}}}}},
              {"overlayMetadata", meta},
              {"indexInCollection", index},
              {"menuOnTap", {{"innertubeCommand", {{"clickTrackingParams", noise(seed + 9, 40)}, {"showSheetCommand", {{"panelLoadingStrategy", {{"inlineContent", {{"sheetViewModel", {{"content", {{"listViewModel", {{"listItems", menu_items(seed + 10, n / 2, v.id)}}}}}}}}}}}}}}}}},
              {"loggingDirectives", logging(seed + 12, n / 8)["loggingDirectives"]}}}};
}

// p.id must have at least two characters, since substr(2, 11) throws past the end of the text.
// contentType comes from p.kind and is what tells a podcast from a playlist. The count is passed
// in because a mix has no list of its videos.
oj playlist_lockup(const FakePlaylist& p, std::size_t count, std::uint64_t seed) {
  return oj{
      {"lockupViewModel",
       {{"contentImage",
         {{"collectionThumbnailViewModel",
           {{"primaryThumbnail",
             {{"thumbnailViewModel",
               {{"image", {{"sources", {{{"url", "https://i.ytimg.com/vi/pl" + std::to_string(seed % 1000) + "/hqdefault.jpg?small"}, {"width", 168}},
                                        {{"url", "https://i.ytimg.com/vi/" + p.id.substr(2, 11) + "/hqdefault.jpg"}, {"width", 336}}}}}},
                {"overlays",
                 {{{"thumbnailOverlayBadgeViewModel",
                    {{"thumbnailBadges",
                      {{{"thumbnailBadgeViewModel",
                         {{"icon", {{"sources", {{{"clientResource", {{"imageName", "PLAYLISTS"}}}}}}}},
                          {"text", std::to_string(count) + " videos"},
                          {"badgeStyle", "THUMBNAIL_OVERLAY_BADGE_STYLE_DEFAULT"}}}}}},
                     {"position", "THUMBNAIL_OVERLAY_BADGE_POSITION_BOTTOM_END"}}}}}}}}}},
            {"stackColor", {{"lightTheme", 13421772}, {"darkTheme", 3355443}}}}}}},
        {"metadata",
         {{"lockupMetadataViewModel",
           {{"title", content(p.title)},
            {"metadata", {{"contentMetadataViewModel", {{"metadataRows", {{{"metadataParts", {{{"text", content("View full playlist")}}}}}}}}}}}}}}},
        {"contentId", p.id},
        {"contentType", p.kind},
        {"rendererContext", {{"loggingContext", logging(seed, 60)}}}}}};
}

// A playlist with page data of its own needn't have its videos in video_ids, so for such a one the
// count given beside the data is used.
std::size_t listed_count(const FakePlaylist& p) { return p.page_data ? p.listed_count : p.video_ids.size(); }

// The last item of a list that has more to come. The token isn't looked at here, so the same item
// also carries the decoy of the shelf, which serve_browse would answer with 400.
oj continuation_item(const std::string& token) {
  return oj{{"continuationItemRenderer",
             {{"trigger", "CONTINUATION_TRIGGER_ON_ITEM_SHOWN"},
              {"continuationEndpoint",
               {{"clickTrackingParams", noise(token.size(), 40)},
                {"commandMetadata", {{"webCommandMetadata", {{"sendPost", true}, {"apiUrl", "/youtubei/v1/browse"}}}}},
                {"continuationCommand", {{"token", token}, {"request", "CONTINUATION_REQUEST_TYPE_BROWSE"}}}}}}}};
}

oj rich_item(oj content_value, std::uint64_t seed) {
  return oj{{"richItemRenderer", {{"content", std::move(content_value)}, {"trackingParams", noise(seed, 40)}}}};
}

// A name other than "shorts" or "streams" gives the videos. The reference points into ch and lives
// no longer than ch does.
const std::vector<FakeVideo>& list_of(const FakeChannel& ch, const std::string& tab) {
  if (tab == "shorts") return ch.shorts;
  if (tab == "streams") return ch.streams;
  return ch.videos;
}

// The stored lists count as newest first, so "latest", or an unknown order, keeps them as they are
// and "oldest" turns them round. Sorting by views is stable: equal counts stay newest first, and a
// video can't move between two pages.
std::vector<FakeVideo> ordered(const FakeChannel& ch, const std::string& tab, const std::string& order) {
  std::vector<FakeVideo> out;
  for (auto& v : list_of(ch, tab))
    if (v.in_tab) out.push_back(v);
  if (order == "popular")
    std::stable_sort(out.begin(), out.end(), [](const FakeVideo& a, const FakeVideo& b) { return a.views > b.views; });
  else if (order == "oldest")
    std::reverse(out.begin(), out.end());
  return out;
}

// The grid items of a video list from offset on; a continuation when more follow.
oj list_items(const FakeChannel& ch, const std::string& tab, const std::string& order, std::size_t offset,
              const FakePageOptions& opt) {
  // The ordered list is made anew for each page, so nothing has to be kept between requests and an
  // offset is enough to go on from.
  auto vids = ordered(ch, tab, order);
  oj items = oj::array();
  // An offset at or beyond the end gives an empty page without a continuation and no error.
  std::size_t end = std::min(vids.size(), offset + opt.page_size);
  // std::hash promises equal results within one run and no more, so tests can't rely on the exact
  // noise of an item. Mixing in the tab gives the lists of one channel different noise.
  std::uint64_t base = mix(std::hash<std::string>{}(ch.id + tab));
  for (std::size_t i = offset; i < end; ++i) {
    // The seed follows from the position in the list, so an item in the same place gets the same
    // noise whatever the page size.
    std::uint64_t seed = base + i * 131;
    if (tab == "shorts")
      items.push_back(rich_item(short_lockup(vids[i], i, seed, opt.item_noise), seed + 3));
    else
      items.push_back(rich_item(video_lockup(vids[i], seed, opt.item_noise, tab == "streams"), seed + 3));
    // A mix among the videos: a lockup that is not a video.
    if (i == offset + 2 && tab != "shorts") {
      // Added after the third video of a page, if it has that many. It comes on top of page_size:
      // a page of 30 videos has 31 items before the continuation, so readers can't count items to
      // learn how many videos they got.
      FakePlaylist mixp{"RD" + vids[i].id, "Mix - " + ch.name, {}, "LOCKUP_CONTENT_TYPE_PLAYLIST"};
      items.push_back(rich_item(playlist_lockup(mixp, 50, seed + 1), seed + 5));
    }
  }
  // end is the offset of the next page. With 70 videos and a page size of 30, the tokens say 30
  // and then 60, and the page from 60 ends the list without one.
  if (end < vids.size()) items.push_back(continuation_item(FakeYoutube::token(ch.id, tab, order, end)));
  return items;
}

// One chip for each order, its token starting at offset 0. "latest" is marked as selected because
// it is the order fake_initial_data builds its grid in.
oj sort_chips(const FakeChannel& ch, const std::string& tab) {
  oj chips = oj::array();
  for (const char* order : {"latest", "popular", "oldest"}) {
    std::string label = order;
    label[0] = static_cast<char>(std::toupper(label[0]));
    chips.push_back({{"chipViewModel",
                      {{"text", label},
                       {"selected", std::string(order) == "latest"},
                       {"tapCommand",
                        {{"innertubeCommand",
                          {{"clickTrackingParams", noise(label.size(), 40)},
                           {"continuationCommand",
                            {{"token", token_of(ch.id, tab, order, 0, 'c')},
                             {"request", "CONTINUATION_REQUEST_TYPE_BROWSE"},
                             {"command", {{"showReloadUiCommand", {{"targetId", "browse-feed" + ch.id + tab}}}}}}}}}}}}}});
  }
  // A drop-down chip that must never be taken for an order.
  chips.push_back({{"chipViewModel",
                    {{"text", "Popular"},
                     {"displayType", "CHIP_VIEW_MODEL_DISPLAY_TYPE_DROP_DOWN"},
                     {"tapCommand", {{"innertubeCommand", {{"continuationCommand", {{"token", "DROPDOWN-DECOY-" + ch.id}}}}}}}}}});
  return chips;
}

// The older sort menu: list items whose tokens a chip of the same order overrides.
oj sort_menu(const FakeChannel& ch, const std::string& tab) {
  // The tokens differ from those of the chips in the kind letter alone, "m" for "c". serve_browse
  // answers both alike, so the token in a request shows which of the two was followed.
  oj items = oj::array();
  for (const char* order : {"latest", "popular", "oldest"}) {
    std::string label = order;
    label[0] = static_cast<char>(std::toupper(label[0]));
    items.push_back({{"listItemViewModel",
                      {{"title", content(label)},
                       {"rendererContext",
                        {{"commandContext",
                          {{"onTap",
                            {{"innertubeCommand",
                              {{"continuationCommand", {{"token", token_of(ch.id, tab, order, 0, 'm')}}}}}}}}}}}}}});
  }
  return oj{{"sortFilterSubMenuViewModel", {{"title", "Sort by"}, {"listItems", items}}}};
}

// Without tab_content the content key is missing altogether, not null. That is how the tabs that
// aren't selected look.
oj tab_renderer(const FakeChannel& ch, const std::string& title, const std::string& seg, bool selected,
                std::optional<oj> tab_content) {
  oj t = {{"endpoint",
           {{"clickTrackingParams", noise(seg.size(), 40)},
            {"commandMetadata",
             {{"webCommandMetadata",
               {{"url", "/" + ch.handle + "/" + seg}, {"webPageType", "WEB_PAGE_TYPE_CHANNEL"}, {"rootVe", 3611}, {"apiUrl", "/youtubei/v1/browse"}}}}},
            {"browseEndpoint", {{"browseId", ch.id}, {"params", noise(seg.size() + 1, 12)}, {"canonicalBaseUrl", "/" + ch.handle}}}}},
          {"title", title},
          {"selected", selected},
          {"trackingParams", noise(seg.size() + 2, 40)}};
  if (tab_content) t["content"] = std::move(*tab_content);
  return oj{{"tabRenderer", std::move(t)}};
}

oj home_content(const FakeChannel& ch, const FakePageOptions& opt) {
  // The Home tab's shelves hold videos too; a reader that ignores the selected tab picks them up.
  oj shelf_items = oj::array();
  // The shelf takes the first four videos straight from the channel, so one that is kept out of
  // the Videos tab by in_tab can still turn up here.
  std::uint64_t base = mix(std::hash<std::string>{}(ch.id + "home"));
  for (std::size_t i = 0; i < std::min<std::size_t>(4, ch.videos.size()); ++i)
    shelf_items.push_back(video_lockup(ch.videos[i], base + i, opt.item_noise / 4, false));
  return oj{{"sectionListRenderer",
             {{"contents",
               {{{"itemSectionRenderer",
                  {{"contents", {{{"shelfRenderer", {{"title", {{"runs", {{{"text", "Videos"}}}}}}, {"content", {{"horizontalListRenderer", {{"items", shelf_items}}}}}}}}}}}}}}},
              {"trackingParams", noise(base, 40)}}}};
}

// The number of videos counts the whole list, those with in_tab off included, so it may be higher
// than what the Videos tab shows.
oj page_header(const FakeChannel& ch) {
  oj phv;
  phv["title"]["dynamicTextViewModel"]["text"] = content(ch.name);
  oj src = oj::array();
  src.push_back({{"url", ch.avatar}, {"width", 160}, {"height", 160}});
  phv["image"]["decoratedAvatarViewModel"]["avatar"]["avatarViewModel"]["image"]["sources"] = src;
  oj parts = oj::array();
  parts.push_back({{"text", content(ch.handle)}});
  parts.push_back({{"text", content(std::to_string(ch.videos.size()) + " videos")}});
  oj row;
  row["metadataParts"] = parts;
  phv["metadata"]["contentMetadataViewModel"]["metadataRows"] = oj::array({row});
  oj out;
  out["pageHeaderRenderer"]["pageTitle"] = ch.name;
  out["pageHeaderRenderer"]["content"]["pageHeaderViewModel"] = std::move(phv);
  return out;
}

// ordered_json keeps keys in the order they were set, so the order of the steps here is the order
// of the text. It puts the second grid after the first for a reader that searches the text, too.
oj common_data(const FakeChannel& ch, oj tabs, const FakePageOptions& opt, std::optional<oj> second_grid) {
  oj data;
  // The client version is part of the page data as well as of the markup around it, which is why
  // set_client_version has to empty both caches.
  data["responseContext"] = {
      {"serviceTrackingParams",
       {{{"service", "GFEEDBACK"}, {"params", {{{"key", "route"}, {"value", "channel."}}, {{"key", "is_owner"}, {"value", "false"}}}}},
        {{"service", "CSI"}, {"params", {{{"key", "c"}, {"value", "WEB"}}, {{"key", "cver"}, {"value", opt.client_version}}}}}}},
      {"maxAgeSeconds", 300},
      {"mainAppWebResponseContext", {{"loggedOut", true}, {"trackingParam", noise(1, 120)}}},
      {"webResponseContextExtensionData", {{"hasDecorated", true}}}};
  data["contents"] = {{"twoColumnBrowseResultsRenderer", {{"tabs", std::move(tabs)}}}};
  data["header"] = page_header(ch);
  data["metadata"] = {{"channelMetadataRenderer",
                       {{"title", ch.name},
                        {"description", "The fake channel " + ch.name + "."},
                        {"externalId", ch.id},
                        {"channelUrl", web_base(opt) + "/channel/" + ch.id},
                        {"vanityChannelUrl", "http://www.youtube.com/" + ch.handle},
                        {"avatar", {{"thumbnails", {{{"url", ch.avatar}, {"width", 900}, {"height", 900}}}}}},
                        {"isFamilySafe", true}}}};
  data["trackingParams"] = noise(2, 40);
  data["topbar"] = {{"desktopTopbarRenderer", {{"logo", {{"topbarLogoRenderer", {{"iconImage", {{"iconType", "YOUTUBE_LOGO"}}}}}}}, {"trackingParams", noise(3, 40)}}}};
  data["microformat"] = {{"microformatDataRenderer",
                          {{"urlCanonical", web_base(opt) + "/channel/" + ch.id},
                           {"title", ch.name},
                           {"linkAlternates", {{{"hrefUrl", "https://m.youtube.com/" + ch.handle}}}}}}};
  if (second_grid) {
    // A second grid after the first one: only the first grid counts.
    data["frameworkUpdates"] = {{"entityBatchUpdate", {{"mutations", {{{"payload", {{"richGridRenderer", std::move(*second_grid)}}}}}}, {"timestamp", {{"seconds", "1767225600"}}}}}};
  }
  return data;
}

// html_around puts the title and the extra head lines between head and style, and the page data
// between style and tail. The tail begins by closing the script element that html_around opened.
struct Padding {
  std::string head;   // up to and including the configuration block
  std::string style;  // the style sheet
  std::string tail;   // the scripts after the page data
};

// The markup around the page data depends only on the options: built once per set.
std::shared_ptr<const Padding> padding_for(const FakePageOptions& opt) {
  // The map has a lock of its own, so this can be called with or without lock_ held. Nothing in
  // here takes lock_, so the two can't block each other.
  static std::mutex lock;
  static std::map<std::pair<std::size_t, std::string>, std::shared_ptr<const Padding>> made;
  std::lock_guard g(lock);
  // The key has to name every option the markup uses. If another one were used below without being
  // added here, pages would be served with markup made for a different setting.
  auto key = std::make_pair(opt.html_padding, opt.client_version);
  if (auto it = made.find(key); it != made.end()) return it->second;
  auto p = std::make_shared<Padding>();
  std::string& h = p->head;
  h += "<!DOCTYPE html><html style=\"font-size: 10px;font-family: Roboto, Arial, sans-serif;\" lang=\"en\" darker-dark-theme system-icons typography typography-spacing><head>";
  h += "<script data-id=\"_gd\" nonce=\"fakenonce\">window.WIZ_global_data = {\"MUE6Ne\":\"youtube_web\",\"MuJWjd\":false,\"UUFaWc\":\"%.@.null,1000,2]\"};</script>";
  h += "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\"/>";
  h += "<script nonce=\"fakenonce\">var ytcfg={d:function(){return window.yt&&yt.config_||ytcfg.data_||(ytcfg.data_={})},get:function(k,o){return k in ytcfg.d()?ytcfg.d()[k]:o},set:function(){var a=arguments;if(a.length>1)ytcfg.d()[a[0]]=a[1];else{var k;for(k in a[0])ytcfg.d()[k]=a[0][k]}}};</script>";
  // The configuration block, padded with flags as the real one is.
  h += "<script nonce=\"fakenonce\">ytcfg.set({\"CLIENT_CANARY_STATE\":\"none\",\"DEVICE\":\"cbr=Chrome&cbrver=131.0.0.0&ceng=WebKit&cengver=537.36&cos=Windows&cosver=10.0&cplatform=DESKTOP\",\"EXPERIMENT_FLAGS\":{";
  // Half of the padding goes into the flags, a quarter into the styles and a quarter into the
  // closing scripts. With html_padding at 400000 that is 200000, 100000 and 100000 characters,
  // each overshot by less than one entry plus the fixed text.
  std::size_t target = h.size() + opt.html_padding / 2;
  for (int k = 0; h.size() < target; ++k) {
    if (k) h += ",";
    // The number at the end keeps the flag names apart even if their noise were equal. Two of
    // three flags are true, and the third is a number in quotes.
    h += "\"web_flag_" + noise(k, 10) + "_" + std::to_string(k) + "\":" + (k % 3 ? "true" : "\"" + std::to_string(k * 37 % 1000) + "\"");
  }
  h += "},\"INNERTUBE_API_KEY\":\"AIzaSyFakeKeyForTests0000000000000000\",\"INNERTUBE_API_VERSION\":\"v1\",\"INNERTUBE_CLIENT_NAME\":\"WEB\",\"INNERTUBE_CLIENT_VERSION\":\"" +
       opt.client_version + "\",\"INNERTUBE_CONTEXT\":{\"client\":{\"hl\":\"en\",\"gl\":\"US\",\"clientName\":\"WEB\",\"clientVersion\":\"" +
       opt.client_version + "\"}},\"HL\":\"en\",\"GL\":\"US\"}); window.ytcfg.obfuscatedData_ = [];</script>";
  std::string& st = p->style;
  st += "<style>";
  for (int k = 0; st.size() < opt.html_padding / 4; ++k)
    st += ".ytd-fake-" + std::to_string(k) + "{margin:" + std::to_string(k % 17) + "px;padding:0 " + std::to_string(k % 5) + "px;color:#" + noise(k, 6).substr(0, 3) + "}";
  st += "</style></head><body dir=\"ltr\"><div id=\"watch7-content\"></div>";
  std::string& t = p->tail;
  t += ";</script><script nonce=\"fakenonce\">if (window.ytcsi) {window.ytcsi.tick('pdr', null, '');}</script>";
  t += "<script nonce=\"fakenonce\">(function(){var s=[];";
  for (int k = 0; t.size() < opt.html_padding / 4; ++k) t += "s.push(\"" + noise(k + 99, 60) + "\");";
  t += "})();</script></body></html>";
  // Stored while the lock is still held, so two threads that ask for the same set don't both build
  // it.
  made.emplace(key, p);
  return p;
}

// data_text goes in as it stands, without escaping, so it must be valid as a JavaScript value and
// must not contain a closing script tag. The title is escaped here; head_extra has to come
// escaped.
std::string html_around(const std::string& data_text, const std::string& title, const FakePageOptions& opt,
                        const std::string& head_extra) {
  auto pad = padding_for(opt);
  std::string h;
  h.reserve(pad->head.size() + pad->style.size() + pad->tail.size() + data_text.size() + head_extra.size() + 256);
  h += pad->head;
  h += "<title>" + xml_escape(title) + " - YouTube</title>" + head_extra;
  h += pad->style;
  // serve_get looks for exactly these twenty characters from "var" on when it garbles a page, so
  // the text has to be changed in both places or in neither.
  h += "<script nonce=\"fakenonce\">var ytInitialData = ";
  h += data_text;
  h += pad->tail;
  return h;
}

// The canonical link names the channel by id even when the page was asked for by handle or by
// name, which lets a reader find the id from either.
std::string channel_page_head(const FakeChannel& ch, const FakePageOptions& opt) {
  return "<link rel=\"canonical\" href=\"" + web_base(opt) + "/channel/" + ch.id +
         "\"><meta property=\"og:title\" content=\"" + xml_escape(ch.name) +
         "\"><meta property=\"og:image\" content=\"" + xml_escape(ch.avatar) + "\">";
}

}  // namespace

// Tokens: a fixed prefix, a kind letter (p plain, c chip, m sort menu) and the payload.
std::string token_of(const std::string& channel_id, const std::string& list, const std::string& order,
                     std::size_t offset, char kind) {
  // The prefix has seven characters, so the kind letter is at index 7 and the payload starts at 8,
  // as serve_browse expects. The payload for the second page of a tab reads like
  // "UC...|videos|latest|30". No field may contain "|", because exactly four are accepted.
  return std::string("4qmFsgK") + kind + b64url(channel_id + "|" + list + "|" + order + "|" + std::to_string(offset));
}

// "UC" and 22 characters. The "UC" matters: the ids of the uploads lists are formed by putting
// another prefix before the part that follows it.
std::string fake_channel_id(int n) { return "UC" + id_chars(static_cast<std::uint64_t>(n) * 2 + 1, 22); }

// Channel, kind and index have bits of their own in the seed: index below bit 24, kind from there,
// channel from bit 32. An index of 2^24 or more would run into the kind. make_channel uses kind 0
// for videos, 1 for Shorts and 2 for streams.
std::string fake_video_id(int channel, int kind, int index) {
  return id_chars((static_cast<std::uint64_t>(channel) << 32) ^ (static_cast<std::uint64_t>(kind) << 24) ^
                      static_cast<std::uint64_t>(index) ^ 0xabcdefULL,
                  11);
}

// The same arguments give the same channel on each run, so a test can work out what to expect.
// Each list is filled newest first, the order that ordered and the token offsets count on.
FakeChannel make_channel(int n, int videos, int shorts, int streams, int playlists) {
  FakeChannel ch;
  ch.id = fake_channel_id(n);
  ch.handle = "@channel" + std::to_string(n);
  // The "&" has to show up as "&amp;" in the feed and in the markup, but as it is in the JSON, so
  // a reader that unescapes too little or too much gets a different name.
  ch.name = "Channel " + std::to_string(n) + " & Friends";
  ch.custom = "Custom" + std::to_string(n);
  ch.user = "user" + std::to_string(n);
  ch.avatar = "https://yt3.ggpht.com/ytc/fake" + std::to_string(n) + "=s900-c-k-c0x00ffffff-no-rj";
  // Counts from 10 to 3000009, fixed by channel, kind and index. The kinds are 100000 apart, so
  // their inputs don't overlap until a list is that long.
  auto views_of = [&](int kind, int i) {
    return static_cast<std::uint64_t>(mix((static_cast<std::uint64_t>(n) << 20) + kind * 100000 + i) % 3000000 + 10);
  };
  for (int i = 0; i < videos; ++i) {
    FakeVideo v;
    v.id = fake_video_id(n, 0, i);
    v.title = "Video " + std::to_string(i) + " of channel " + std::to_string(n);
    // The newest video is five hours old and each one after it three days older. Video 2 is 18000
    // + 2 * 259200 = 536400 seconds old, which age_words turns into "6 days ago".
    v.age_seconds = 3600LL * 5 + static_cast<std::int64_t>(i) * 86400 * 3;
    v.age_text = age_words(v.age_seconds);
    v.views = views_of(0, i);
    // The feed gives a count of its own, equal to the page's until a test changes one of the two.
    v.feed_views = v.views;
    v.views_text = abbreviate(v.views) + " views";
    // Minutes run from 3 to 42 and seconds from 00 to 59, with a zero put before a single digit:
    // video 5 gets "8:05" and video 45 gets "8:45".
    v.duration = std::to_string(3 + i % 40) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
    // Videos 7, 17, 27 and so on are for members.
    v.members_only = i % 10 == 7;
    v.description = "Description of video " + std::to_string(i) + ".\nSecond line.";
    ch.videos.push_back(v);
  }
  for (int i = 0; i < shorts; ++i) {
    FakeVideo v;
    v.id = fake_video_id(n, 1, i);
    v.title = "Short " + std::to_string(i) + " of channel " + std::to_string(n);
    // Shorts get an age but no age text and no duration. The feed can date them, while their items
    // on the page show views alone.
    v.age_seconds = 3600LL * 2 + static_cast<std::int64_t>(i) * 86400 * 5;
    v.views = views_of(1, i);
    v.feed_views = v.views;
    v.views_text = abbreviate(v.views) + " views";
    v.description = "A short.";
    ch.shorts.push_back(v);
  }
  for (int i = 0; i < streams; ++i) {
    FakeVideo v;
    v.id = fake_video_id(n, 2, i);
    v.title = "Stream " + std::to_string(i) + " of channel " + std::to_string(n);
    v.views = views_of(2, i);
    v.feed_views = v.views;
    // The first stream is live, the second is scheduled and the rest are over. The first two have
    // no views text, age text or duration, because their items show live_text in that place.
    if (i == 0) {
      v.live = "now";
      v.live_text = "1.2K watching";
      v.age_seconds = 1800;
    } else if (i == 1) {
      v.live = "upcoming";
      v.live_text = "Scheduled for 1/5/26, 8:00 PM";
      v.age_seconds = 600;
      // A stream that hasn't begun is missing from the feed, so the streams tab is where a reader
      // can find it.
      v.in_feed = false;
    } else {
      // Nine days apart by index: stream 2 is 18 days old, shown as "2 weeks ago", with the
      // duration "1:12:05".
      v.age_seconds = static_cast<std::int64_t>(i) * 86400 * 9;
      v.age_text = age_words(v.age_seconds);
      v.views_text = abbreviate(v.views) + " views";
      v.duration = "1:" + std::to_string(10 + i % 50) + ":05";
    }
    v.description = "A stream.";
    ch.streams.push_back(v);
  }
  for (int k = 0; k < playlists; ++k) {
    FakePlaylist p;
    p.id = "PL" + id_chars(static_cast<std::uint64_t>(n) * 1000 + k, 32);
    p.title = "Playlist " + std::to_string(k) + " of channel " + std::to_string(n);
    // Every second video, starting with video k: with six videos playlist 0 holds 0, 2, 4 and
    // playlist 1 holds 1, 3, 5. A playlist numbered beyond the last video stays empty.
    for (int i = k; i < videos; i += 2) p.video_ids.push_back(ch.videos[i].id);
    if (k == 1) p.kind = "LOCKUP_CONTENT_TYPE_PODCAST";
    ch.playlists.push_back(p);
  }
  return ch;
}

// The token of a plain continuation, which serve_browse answers with items to append. It is the
// same text the pages contain, so a test can compare it with what a client sent.
std::string FakeYoutube::token(const std::string& channel_id, const std::string& list, const std::string& order,
                               std::size_t offset) {
  return token_of(channel_id, list, order, offset, 'p');
}

// The token of a sort chip starts the list again in the given order, so it has no offset to
// choose.
std::string FakeYoutube::chip_token(const std::string& channel_id, const std::string& tab, const std::string& order) {
  return token_of(channel_id, tab, order, 0, 'c');
}

std::string FakeYoutube::menu_token(const std::string& channel_id, const std::string& tab, const std::string& order) {
  return token_of(channel_id, tab, order, 0, 'm');
}

// Turns a recorded browse reply into the data of a full page: the items are taken out of the
// reply's actions and put in a playlist list inside one selected tab. It accepts the bare reply or
// a recording that holds it under first and response.
std::string playlist_page_data_from_reply(const json& recorded, const std::optional<std::string>& next_token) {
  // If "first" is there, "response" must be there too: reading through a const json never adds a
  // missing key, so nothing would stand in for it. The same is behind the contains tests below.
  const json& reply = recorded.contains("first") ? recorded["first"]["response"] : recorded;
  oj items = oj::array();
  if (reply.contains("onResponseReceivedActions")) {
    for (const auto& action : reply["onResponseReceivedActions"]) {
      // Both kinds of action are read, in the order they come, so a recording of a first page
      // works as well as one of a later page.
      for (const char* kind : {"reloadContinuationItemsCommand", "appendContinuationItemsAction"}) {
        // json and ordered_json are different types, so each item is carried over through its
        // text.
        if (action.contains(kind) && action[kind].contains("continuationItems"))
          for (const auto& item : action[kind]["continuationItems"]) items.push_back(oj::parse(item.dump()));
      }
    }
  }
  // Goes after the recorded items, where the readers of a list expect the continuation.
  if (next_token) items.push_back(continuation_item(*next_token));
  std::string id = playlist_id_of_reply(recorded);
  oj data = oj::object();
  for (const auto& [key, value] : reply.items()) {
    // The items are already collected, so copying the actions as well would put them into the page
    // twice. The other keys are kept, among them the microformat the id is read from.
    if (key == "onResponseReceivedActions") continue;
    data[key] = oj::parse(value.dump());
  }
  oj list = {{"contents", std::move(items)}, {"playlistId", id}, {"isEditable", false}, {"canReorder", false}, {"targetId", "pl-video-list"}};
  oj tab = {{"selected", true},
            {"content", {{"sectionListRenderer", {{"contents", {{{"itemSectionRenderer", {{"contents", {{{"playlistVideoListRenderer", std::move(list)}}}}}}}}}}}}}};
  if (reply.contains("contents") && reply["contents"].contains("twoColumnBrowseResultsRenderer")) {
    // Of the recorded tabs only the first one's trackingParams are kept. "tabs" has to exist here,
    // though it may be empty or not an array.
    const json& tabs = reply["contents"]["twoColumnBrowseResultsRenderer"]["tabs"];
    if (tabs.is_array() && !tabs.empty() && tabs[0].contains("tabRenderer") && tabs[0]["tabRenderer"].contains("trackingParams"))
      tab["trackingParams"] = tabs[0]["tabRenderer"]["trackingParams"];
  }
  // Replaces the contents that the loop may have copied from the reply.
  data["contents"] = {{"twoColumnBrowseResultsRenderer", {{"tabs", {{{"tabRenderer", std::move(tab)}}}}}}};
  return data.dump();
}

// The id is read from the canonical link, as everything after "list=", so it must be the link's
// last parameter. Without such a link the result is an empty string.
std::string playlist_id_of_reply(const json& recorded) {
  const json& reply = recorded.contains("first") ? recorded["first"]["response"] : recorded;
  std::string url;
  if (reply.contains("microformat") && reply["microformat"].contains("microformatDataRenderer"))
    url = reply["microformat"]["microformatDataRenderer"].value("urlCanonical", "");
  auto at = url.find("list=");
  return at == std::string::npos ? std::string() : url.substr(at + 5);
}

std::string fake_initial_data(const FakeChannel& ch, const std::string& tab, const FakePageOptions& opt) {
  // If the channel lacks the tab asked for, the page still comes, with Home selected in its place.
  // A reader has to check which tab is selected before it trusts the items. A name not tested here
  // counts as present.
  bool has = tab == "videos" ? ch.has_videos_tab : tab == "shorts" ? ch.has_shorts_tab : tab == "streams" ? ch.has_streams_tab : true;
  struct T {
    const char* title;
    const char* seg;
  };
  const T tabs_def[] = {{"Home", "featured"}, {"Videos", "videos"}, {"Shorts", "shorts"},
                        {"Live", "streams"},  {"Playlists", "playlists"}, {"Posts", "posts"}};
  oj tabs = oj::array();
  std::optional<oj> second;
  for (auto& t : tabs_def) {
    std::string seg = t.seg;
    // Shorts and Live vanish from the tab bar when the channel has none. The Videos entry stays
    // even with has_videos_tab off; in that case it just can't be selected.
    if (seg == "shorts" && !ch.has_shorts_tab) continue;
    if (seg == "streams" && !ch.has_streams_tab) continue;
    bool selected = has ? seg == tab : seg == "featured";
    std::optional<oj> c;
    if (selected && seg == "featured") {
      c = home_content(ch, opt);
    } else if (selected && seg == "playlists") {
      oj items = oj::array();
      // page_size counts playlists, not items. The repeated first playlist and the video come on
      // top, and the offset in the continuation is not moved by them.
      std::size_t end = std::min(ch.playlists.size(), opt.page_size);
      for (std::size_t k = 0; k < end; ++k) {
        items.push_back(playlist_lockup(ch.playlists[k], listed_count(ch.playlists[k]), k + 1));
        // The same playlist twice, as the real grid sometimes has.
        if (k == 0) items.push_back(playlist_lockup(ch.playlists[k], listed_count(ch.playlists[k]), k + 1));
      }
      if (!ch.videos.empty()) items.push_back(video_lockup(ch.videos[0], 77, 200, false));  // not a playlist
      if (end < ch.playlists.size()) items.push_back(continuation_item(FakeYoutube::token(ch.id, "playlists", "latest", end)));
      c = oj{{"sectionListRenderer",
              {{"contents", {{{"itemSectionRenderer", {{"contents", {{{"gridRenderer", {{"items", items}, {"trackingParams", noise(5, 40)}}}}}}}}}}},
               {"targetId", "browse-feed" + ch.id + "playlists"}}}};
    } else if (selected) {
      oj grid_contents = oj::array();
      // An earlier continuation of a section, with a token of its own.
      oj first_items = list_items(ch, tab, "latest", 0, opt);
      // When a next page exists, an earlier continuation of a shelf with a token of its own.
      if (!first_items.empty() && first_items.back().contains("continuationItemRenderer"))
        grid_contents.push_back({{"richSectionRenderer",
                                  {{"content", {{"richShelfRenderer", {{"title", {{"runs", {{{"text", "Members first"}}}}}}, {"contents", oj::array({continuation_item("SECTION-DECOY-" + ch.id)})}}}}}}}});
      // The items follow the shelf with the decoy token, so on a page with more to come the first
      // continuation in the text is the wrong one and the right one is the grid's last item.
      for (auto& item : first_items) grid_contents.push_back(item);
      oj grid = {{"contents", grid_contents}, {"trackingParams", noise(6, 40)}, {"targetId", "browse-feed" + ch.id + tab}, {"style", "RICH_GRID_RENDERER_STYLE_TAB_CONTENT"}};
      // Chips and the older menu come together, so a reader finds two tokens for each order.
      // Without sort_chips the grid has no header.
      if (ch.sort_chips) {
        grid["header"] = {{"chipBarViewModel", {{"chips", sort_chips(ch, tab)}}},
                          {"feedFilterChipBarRenderer", {{"sortMenu", sort_menu(ch, tab)}}}};
      }
      c = oj{{"richGridRenderer", std::move(grid)}};
      if (!ch.videos.empty()) {
        // A copy of the newest video with an id and title of its own. It is real in all other
        // ways, so if "DECOYgrid01" turns up in a result, the second grid was read.
        FakeVideo decoy = ch.videos[0];
        decoy.id = "DECOYgrid01";
        decoy.title = "From the second grid";
        second = oj{{"contents", {rich_item(video_lockup(decoy, 5, 100, false), 6)}}};
      }
    }
    // c is empty for all tabs but the selected one, so the page has content in one place alone.
    tabs.push_back(tab_renderer(ch, t.title, seg, selected, std::move(c)));
  }
  // These params are the same text serve_browse asks for before it searches. Changing one without
  // the other would make a search end in a 400.
  tabs.push_back({{"expandableTabRenderer",
                   {{"endpoint", {{"browseEndpoint", {{"browseId", ch.id}, {"params", "EgZzZWFyY2jyBgQKAloA"}}}}},
                    {"title", "Search"},
                    {"selected", false}}}});
  return common_data(ch, std::move(tabs), opt, std::move(second)).dump();
}

// The page as text without a server. With canonical_base left empty its links point to the public
// site.
std::string fake_tab_page(const FakeChannel& ch, const std::string& tab, const FakePageOptions& opt) {
  return html_around(fake_initial_data(ch, tab, opt), ch.name, opt, channel_page_head(ch, opt));
}

// Routes are set up last, once the options and the start time are there for the handlers to use.
// The handlers keep a pointer to this object, so it must stay where it was made.
FakeYoutube::FakeYoutube(FakePageOptions options, int threads) : http_(threads), options_(std::move(options)) {
  // With the fake's own address in place, the links in pages and feeds lead back to it and not out
  // to the real site.
  if (options_.canonical_base.empty()) options_.canonical_base = http_.base_url();
  // The zero point for ages: a publishing time is start_ minus the age, so it stays the same
  // however long the fake runs.
  start_ = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Takes the GET paths together; serve_get tells feed, video, playlist and channel pages apart by
  // the path.
  http_.route_prefix("GET", "/", [this](const Request& r) { return serve_get(r); });
  http_.route("POST", browse_path(), [this](const Request& r) { return serve_browse(r); });
  http_.route("POST", player_path(), [this](const Request& r) { return serve_player(r); });
}

// The server is stopped first, while the lock, channels and caches its handlers use still exist.
FakeYoutube::~FakeYoutube() { http_.stop(); }

// Adds a channel or replaces the one with the same id. Cache keys are the id, "|" and the tab, so
// the channel's entries go by that prefix; the "|" keeps an id that merely starts the same from
// matching.
void FakeYoutube::add_channel(FakeChannel ch) {
  std::lock_guard g(lock_);
  for (auto* cache : {&data_cache_, &gz_cache_}) {
    for (auto it = cache->begin(); it != cache->end();) {
      if (it->first.rfind(ch.id + "|", 0) == 0) it = cache->erase(it);
      else ++it;
    }
  }
  std::string id = ch.id;
  channels_[id] = std::move(ch);
}

// Changes a copy and hands it to add_channel, which also drops the old pages. lock_ isn't held
// here, because channel and add_channel each take it themselves and would wait forever. An unknown
// channel gives false.
bool FakeYoutube::add_upload(const std::string& channel_id, FakeVideo v) {
  std::optional<FakeChannel> ch = channel(channel_id);
  if (!ch) return false;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Ten seconds after the start the age is -10, so the feed's start_ - (-10) gives the present
  // moment. A negative age also sorts before the older videos in the feed.
  v.age_seconds = start_ - now;  // ages count from the fake's start
  if (v.age_text.empty()) v.age_text = "1 second ago";
  // The front is the newest place in the list, whatever the ages say.
  ch->videos.insert(ch->videos.begin(), std::move(v));
  add_channel(std::move(*ch));
  return true;
}

// Gives a copy, so the caller can read or change it without the lock and without touching what is
// served.
std::optional<FakeChannel> FakeYoutube::channel(const std::string& id) const {
  std::lock_guard g(lock_);
  auto it = channels_.find(id);
  if (it == channels_.end()) return std::nullopt;
  return it->second;
}

// Cached pages contain the old version, so both caches are emptied and the next request builds
// them with the new one.
void FakeYoutube::set_client_version(std::string v) {
  std::lock_guard g(lock_);
  options_.client_version = std::move(v);
  data_cache_.clear();
  gz_cache_.clear();
}

// The version in the last page served for the videos, Shorts or streams tab; other pages don't
// change it. Empty before the first such page and after reset.
std::string FakeYoutube::last_client_version() const {
  std::lock_guard g(lock_);
  return last_version_;
}

// Status 0 lifts the failure again. failing_ is kept for reset, which needs to know the paths it
// has to lift in http_.
void FakeYoutube::fail(const std::string& path, int status) {
  {
    std::lock_guard g(lock_);
    if (status) failing_[path] = status;
    else failing_.erase(path);
  }
  http_.fail(path, status);
}

// Goes by the path without the query. What garbling means depends on the handler: the feed turns
// into HTML, pages lose the name of their data variable, and the POST replies turn from JSON into
// HTML.
void FakeYoutube::garble(const std::string& path, bool on) {
  std::lock_guard g(lock_);
  if (on) garbled_[path] = true;
  else garbled_.erase(path);
}

// Replaces the data of a channel page asked for by exactly this path: the same tab reached by
// handle and by id are two entries. The channel still has to exist, because it is looked up first
// and gives the title. nullopt removes the entry.
void FakeYoutube::set_page_data(const std::string& path, std::optional<std::string> json_text) {
  std::lock_guard g(lock_);
  if (json_text) page_data_[path] = std::move(*json_text);
  else page_data_.erase(path);
}

// Looked up before the token is checked, so the token can be any text, even one recorded
// elsewhere. A request answered this way isn't counted in next_page_times.
void FakeYoutube::set_browse_reply(const std::string& token, std::string json_text) {
  std::lock_guard g(lock_);
  browse_replies_[token] = std::move(json_text);
}

// list is the name inside the token, such as "videos" or "playlist:" and the id. The next
// requests, as many as times says, get the status; a status of 0, or times of 0 or less, removes
// the entry.
void FakeYoutube::fail_next_pages(const std::string& channel_id, const std::string& list, int status, int times) {
  std::lock_guard g(lock_);
  if (status && times > 0) failing_lists_[channel_id + "|" + list] = {status, times};
  else failing_lists_.erase(channel_id + "|" + list);
}

// Milliseconds since started_, one for each continuation request for the list. Refused ones are
// counted too, so the gaps show how long a client waited before it tried again.
std::vector<std::int64_t> FakeYoutube::next_page_times(const std::string& channel_id, const std::string& list) const {
  std::lock_guard g(lock_);
  auto it = asked_.find(channel_id + "|" + list);
  return it == asked_.end() ? std::vector<std::int64_t>{} : it->second;
}

// Removes channels, switches and caches and sets the client version back to its default. The other
// options, the start time and the function set with set_watch_redirect stay.
void FakeYoutube::reset() {
  std::map<std::string, int> failing;
  {
    std::lock_guard g(lock_);
    failing.swap(failing_);
    channels_.clear();
    browse_replies_.clear();
    failing_lists_.clear();
    asked_.clear();
    garbled_.clear();
    page_data_.clear();
    data_cache_.clear();
    gz_cache_.clear();
    last_version_.clear();
    options_.client_version = FakePageOptions{}.client_version;
  }
  // The statuses were moved out above so that http_ can be called after lock_ is released. Status
  // 0 lifts each one.
  for (auto& [path, status] : failing) http_.fail(path, 0);
  http_.set_latency_ms(0);
  http_.clear_log();
}

// The caller must not hold lock_, which is taken twice here: to look and copy the options, and to
// store.
std::shared_ptr<const std::string> FakeYoutube::cached_data(const FakeChannel& ch, const std::string& tab) {
  // Built outside the lock, so many channels' first pages are made at once.
  auto key = ch.id + "|" + tab;
  FakePageOptions opt;
  {
    std::lock_guard g(lock_);
    if (auto it = data_cache_.find(key); it != data_cache_.end()) return it->second;
    opt = options_;
  }
  auto made = std::make_shared<const std::string>(fake_initial_data(ch, tab, opt));
  std::lock_guard g(lock_);
  // Two threads may have built the same data meanwhile. emplace keeps the one stored first, and
  // both callers get that one.
  return data_cache_.emplace(key, made).first->second;
}

// Fills both caches ahead of time for each channel and tab, so that later requests find the
// compressed page ready. It works on copies and takes the lock for short moments, so requests can
// be served meanwhile.
void FakeYoutube::warm() {
  std::vector<FakeChannel> all;
  {
    std::lock_guard g(lock_);
    for (auto& [id, ch] : channels_) all.push_back(ch);
  }
  FakePageOptions opt;
  {
    std::lock_guard g(lock_);
    opt = options_;
  }
  for (auto& ch : all) {
    // The names serve_get uses in its cache keys, "featured" for a path without a tab included. A
    // page stored under another name would never be found.
    for (const char* tab : {"featured", "videos", "shorts", "streams", "playlists"}) {
      auto data = cached_data(ch, tab);
      auto gz = std::make_shared<const std::string>(gzip_bytes(html_around(*data, ch.name, opt, channel_page_head(ch, opt))));
      std::lock_guard g(lock_);
      // A page that a request has stored in the meantime is kept.
      gz_cache_.emplace(ch.id + "|" + tab, gz);
    }
  }
}

// Walks channels_ without locking, so the caller must hold lock_. The copy it returns stays usable
// after the lock is released. Channels with an empty custom or user name are passed over, so an
// empty name in the path can't match them.
std::optional<FakeChannel> FakeYoutube::by_path_name(const std::string& kind, const std::string& name) const {
  for (auto& [id, ch] : channels_) {
    if (kind == "@" && ch.handle == "@" + name) return ch;
    if (kind == "c" && !ch.custom.empty() && ch.custom == name) return ch;
    if (kind == "user" && !ch.user.empty() && ch.user == name) return ch;
    if (kind == "channel" && id == name) return ch;
  }
  return std::nullopt;
}

// The paths are tried in turn: feed, video, playlist, and what is left must be a channel page. The
// first three hold the lock to the end because they point into the stored channels; the last gives
// it up once it has its copies.
Response FakeYoutube::serve_get(const Request& r) {
  std::unique_lock g(lock_);
  Response res;
  bool garbled = garbled_.count(r.path) > 0;
  auto not_found = [] {
    Response n;
    n.status = 404;
    n.body = "<html><head><title>404 Not Found</title></head><body>This page isn't available.</body></html>";
    return n;
  };

  if (r.path == feed_path()) {
    auto it = channels_.find(r.param("channel_id"));
    if (it == channels_.end()) return not_found();
    const FakeChannel& ch = it->second;
    // Points into the channel's lists, which is fine as the lock is held until the feed is
    // written.
    struct E {
      const FakeVideo* v;
      bool is_short;
    };
    std::vector<E> all;
    for (auto& v : ch.videos) if (v.in_feed) all.push_back({&v, false});
    for (auto& v : ch.shorts) if (v.in_feed) all.push_back({&v, true});
    for (auto& v : ch.streams) if (v.in_feed) all.push_back({&v, false});
    // Ages grow towards the past, so sorting upwards puts the newest first. Equal ages keep the
    // order videos, Shorts, streams. The cut to 15 comes after sorting, so it drops the oldest of
    // the three lists together.
    std::stable_sort(all.begin(), all.end(), [](const E& a, const E& b) { return a.v->age_seconds < b.v->age_seconds; });
    if (all.size() > 15) all.resize(15);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns:yt=\"http://www.youtube.com/xml/schemas/2015\" xmlns:media=\"http://search.yahoo.com/mrss/\" xmlns=\"http://www.w3.org/2005/Atom\">\n";
    // The feed's own channel id is written without its "UC", while each entry below has the whole
    // id. A reader must cope with both.
    x += " <link rel=\"self\" href=\"http://www.youtube.com/feeds/videos.xml?channel_id=" + ch.id + "\"/>\n <id>yt:channel:" + ch.id.substr(2) + "</id>\n <yt:channelId>" + ch.id.substr(2) + "</yt:channelId>\n <title>" + xml_escape(ch.name) + "</title>\n";
    x += " <link rel=\"alternate\" href=\"https://www.youtube.com/channel/" + ch.id + "\"/>\n <author>\n  <name>" + xml_escape(ch.name) + "</name>\n  <uri>https://www.youtube.com/channel/" + ch.id + "</uri>\n </author>\n <published>2015-03-02T10:00:00+00:00</published>\n";
    for (auto& e : all) {
      const FakeVideo& v = *e.v;
      // The link is the one thing in an entry that tells a Short from a video.
      std::string link = web_base(options_) + "/" + std::string(e.is_short ? "shorts/" : "watch?v=") + v.id;
      x += " <entry>\n  <id>yt:video:" + v.id + "</id>\n  <yt:videoId>" + v.id + "</yt:videoId>\n  <yt:channelId>" + ch.id + "</yt:channelId>\n";
      x += "  <title>" + xml_escape(v.title) + "</title>\n  <link rel=\"alternate\" href=\"" + link + "\"/>\n";
      x += "  <author>\n   <name>" + xml_escape(ch.name) + "</name>\n   <uri>https://www.youtube.com/channel/" + ch.id + "</uri>\n  </author>\n";
      x += "  <published>" + civil(start_ - v.age_seconds) + "</published>\n  <updated>" + civil(start_) + "</updated>\n";
      x += "  <media:group>\n   <media:title>" + xml_escape(v.title) + "</media:title>\n   <media:content url=\"https://www.youtube.com/v/" + v.id + "?version=3\" type=\"application/x-shockwave-flash\" width=\"640\" height=\"390\"/>\n";
      x += "   <media:thumbnail url=\"https://i1.ytimg.com/vi/" + v.id + "/hqdefault.jpg\" width=\"480\" height=\"360\"/>\n   <media:description>" + xml_escape(v.description) + "</media:description>\n";
      x += "   <media:community>\n    <media:starRating count=\"12\" average=\"5.00\" min=\"1\" max=\"5\"/>\n    <media:statistics views=\"" + std::to_string(v.feed_views) + "\"/>\n   </media:community>\n  </media:group>\n </entry>\n";
    }
    x += "</feed>";
    // A garbled feed still comes with status 200 and the XML content type, so a reader notices it
    // from the body alone.
    res.body = garbled ? "<html><head><title>Not a feed</title></head></html>" : x;
    res.content_type = "text/xml; charset=UTF-8";
    return res;
  }

  // /watch?v=ID: the video's page names its channel.
  if (r.path == "/watch") {
    std::string vid = r.param("v");
    // The function must not call a method of this object that takes lock_, since that would wait
    // for itself.
    auto redirect = watch_redirect_;  // the page lock is held here
    // Only a request without a cookie can be sent away. A client that comes back with one gets the
    // page, and so does a video for which the function returns nullopt.
    if (redirect && r.header("cookie").empty()) {
      if (auto to = redirect(vid)) {
        res.status = 302;
        res.headers.emplace("Location", *to);
        res.body = "";
        return res;
      }
    }
    for (auto& [id, ch] : channels_) {
      for (auto* list : {&ch.videos, &ch.shorts, &ch.streams}) {
        for (auto& v : *list) {
          if (v.id == vid) {
            std::string data = oj{{"videoDetails", {{"videoId", vid}, {"channelId", id}, {"title", v.title}}}}.dump();
            // The page data is empty; what counts is the player response after the markup, whose
            // videoDetails name the channel.
            res.body = html_around("{}", v.title, options_, "") + "<script>var ytInitialPlayerResponse = " + data + ";</script>";
            return res;
          }
        }
      }
    }
    // An unknown video is still answered with 200; what is missing is the player response.
    res.body = html_around("{}", "YouTube", options_, "");
    return res;
  }

  if (r.path == "/playlist") {
    std::string list = r.param("list");
    const FakeChannel* owner = nullptr;
    std::string title;
    std::vector<FakeVideo> vids;
    // Points to text inside the channel and is used before the lock is released.
    const std::string* served = nullptr;  // page data given as it stands
    bool renderers = false, members = false;
    for (auto& [id, ch] : channels_) {
      // The ids of these two lists follow from the channel's: UCabc has its uploads in UUabc and
      // its members' videos in UUMOabc. They needn't be among ch.playlists.
      if (list == "UUMO" + id.substr(2)) {
        owner = &ch;
        title = "Members-only videos";
        // The uploads lists are served in the renderer form, members' badges and all.
        renderers = members = true;
        if (ch.members_page_data) served = &*ch.members_page_data;
        for (auto& v : ch.videos) if (v.members_only) vids.push_back(v);
      } else if (list == "UU" + id.substr(2)) {
        owner = &ch;
        title = "Uploads from " + ch.name;
        renderers = true;
        vids = ch.videos;
      } else {
        for (auto& p : ch.playlists) {
          if (p.id == list) {
            owner = &ch;
            title = p.title;
            renderers = p.renderer_items;
            if (p.page_data) served = &*p.page_data;
            // The outer loop over the ids keeps the playlist's own order. An id that isn't among
            // the channel's videos is skipped, so the page can be shorter than video_ids.
            for (auto& pid : p.video_ids)
              for (auto& v : ch.videos) if (v.id == pid) vids.push_back(v);
          }
        }
      }
    }
    if (served) {
      res.body = html_around(*served, title, options_, "");
      return res;
    }
    if (!owner) {
      // A list nobody owns gets status 200 and an alert in the page data, so a reader has to look
      // for the alert and not for a 404.
      res.body = html_around(oj{{"alerts", {{{"alertRenderer", {{"type", "ERROR"}, {"text", {{"runs", {{{"text", "The playlist does not exist."}}}}}}}}}}}}.dump(),
                             "YouTube", options_, "");
      return res;
    }
    oj items = oj::array();
    std::size_t end = std::min(vids.size(), options_.page_size);
    for (std::size_t i = 0; i < end; ++i) {
      // A copy, because members_only is cleared below for the lockup form.
      FakeVideo v = vids[i];
      if (renderers) {
        items.push_back(playlist_video_item(v, *owner, i, i + 1000, options_.item_noise / 2, members && v.members_only));
        continue;
      }
      v.members_only = false;  // playlist lockups do not badge their items
      items.push_back(video_lockup(v, i + 1000, options_.item_noise / 2, false));
    }
    // The "playlist:" before the id sends the token to the right branch of serve_browse, which has
    // to pick the same videos in the same order for the offset to fit.
    if (end < vids.size()) items.push_back(continuation_item(token(owner->id, "playlist:" + list, "latest", end)));
    oj data = {{"contents",
                {{"twoColumnBrowseResultsRenderer",
                  {{"tabs", {{{"tabRenderer", {{"selected", true}, {"content", {{"sectionListRenderer", {{"contents", {{{"itemSectionRenderer", {{"contents", {{{"playlistVideoListRenderer", {{"contents", items}, {"playlistId", list}, {"isEditable", false}}}}}}}}}}}}}}}}}}}}}}}},
               {"metadata", {{"playlistMetadataRenderer", {{"title", title}, {"androidAppindexingLink", "android-app://com.google.android.youtube/http/www.youtube.com/playlist?list=" + list}}}}},
               {"header", {{"pageHeaderRenderer", {{"pageTitle", title}}}}}};
    res.body = html_around(data.dump(), title, options_, "");
    if (garbled) {
      auto pos = res.body.find("var ytInitialData = ");
      // 20 is the length of the text searched for. The data is still there under another name, so
      // the page looks whole but yields nothing to a reader that goes by the variable.
      if (pos != std::string::npos) res.body.replace(pos, 20, "var notTheData = ");
    }
    return res;
  }

  // Channel pages: /channel/UC..[/tab], /@handle[/tab], /c/name[/tab], /user/name[/tab].
  std::vector<std::string> segs;
  // Cuts the path at its slashes: "/@a/videos" gives "@a" and "videos". A slash at the end adds an
  // empty part, which further down counts as no tab and leads to Home.
  for (std::size_t p = 1; p <= r.path.size();) {
    std::size_t q = r.path.find('/', p);
    if (q == std::string::npos) q = r.path.size();
    segs.push_back(r.path.substr(p, q - p));
    p = q + 1;
  }
  std::optional<FakeChannel> ch;
  std::string tab;
  // A bare "@" is refused by the size test. Parts after the tab are ignored, here and in the other
  // forms.
  if (!segs.empty() && segs[0].size() > 1 && segs[0][0] == '@') {
    ch = by_path_name("@", segs[0].substr(1));
    if (segs.size() > 1) tab = segs[1];
  } else if (segs.size() >= 2 && (segs[0] == "channel" || segs[0] == "c" || segs[0] == "user")) {
    ch = by_path_name(segs[0], segs[1]);
    if (segs.size() > 2) tab = segs[2];
  }
  if (!ch) return not_found();
  if (tab.empty() || tab == "featured") tab = "featured";
  else if (tab != "videos" && tab != "shorts" && tab != "streams" && tab != "playlists") return not_found();

  std::shared_ptr<const std::string> data;
  if (auto o = page_data_.find(r.path); o != page_data_.end()) data = std::make_shared<const std::string>(o->second);
  // Copied before the lock is released, so that the page and the version noted at the end agree
  // even if set_client_version is called in between.
  FakePageOptions opt = options_;
  g.unlock();
  // A client that takes gzip gets the page compressed once and kept, as a real
  // site serves it, so the fake's own work does not weigh on benchmarks.
  bool overridden = static_cast<bool>(data);
  std::shared_ptr<const std::string> gz;
  // A garbled page isn't taken from the cache either, since the replacement below works on plain
  // text.
  if (!overridden && !garbled && r.header("accept-encoding").find("gzip") != std::string::npos) {
    std::lock_guard hold(lock_);
    if (auto it = gz_cache_.find(ch->id + "|" + tab); it != gz_cache_.end()) gz = it->second;
  }
  // The page is built without the lock: a megabyte per request, many at once.
  if (gz) {
    res.body = *gz;
    res.precompressed = true;
  } else {
    // cached_data takes lock_ itself, so it can be called here only because the lock was released
    // above.
    if (!data) data = cached_data(*ch, tab);
    res.body = html_around(*data, ch->name, opt, channel_page_head(*ch, opt));
    if (!overridden && !garbled && r.header("accept-encoding").find("gzip") != std::string::npos) {
      auto made = std::make_shared<const std::string>(gzip_bytes(res.body));
      {
        std::lock_guard hold(lock_);
        // Compressing is done before the lock is taken, so other requests don't wait for it. If
        // another thread was faster, its copy stays.
        gz_cache_.emplace(ch->id + "|" + tab, made);
      }
      res.body = *made;
      res.precompressed = true;
    }
  }
  if (tab == "videos" || tab == "shorts" || tab == "streams") {
    g.lock();
    last_version_ = opt.client_version;
    g.unlock();
  }
  if (garbled) {
    auto pos = res.body.find("var ytInitialData = ");
    if (pos != std::string::npos) res.body.replace(pos, 20, "var notTheData = ");
  }
  return res;
}

// Answers two kinds of request: a continuation token, for the next page or a new order, and a
// browseId with search params. What fits neither gets the 400 reply. The lock is held throughout,
// so the pointers into the channels stay good.
Response FakeYoutube::serve_browse(const Request& r) {
  std::lock_guard g(lock_);
  Response res;
  res.content_type = "application/json; charset=UTF-8";
  auto bad = [] {
    Response b;
    b.status = 400;
    b.content_type = "application/json; charset=UTF-8";
    b.body = R"({"error":{"code":400,"message":"Request contains an invalid argument.","errors":[{"message":"Request contains an invalid argument.","domain":"global","reason":"badRequest"}],"status":"INVALID_ARGUMENT"}})";
    return b;
  };
  if (garbled_.count(r.path)) {
    res.content_type = "text/html";
    // HTML with status 200, so a client notices the failure when it parses the body and not from
    // the status.
    res.body = "<html><body>Sorry, something went wrong.</body></html>";
    return res;
  }
  // With exceptions turned off, bad JSON gives a discarded value, which isn't an object and so
  // ends in the 400 below.
  json body = json::parse(r.body, nullptr, false);
  if (!body.is_object()) return bad();

  // Serves the first page of a search and those after it. The hits are collected anew each time,
  // so the offset is all that has to be remembered. Titles of videos and Shorts are compared
  // without regard to ASCII case; streams aren't searched, and an empty query matches every title.
  auto search_page = [&](const FakeChannel& ch, const std::string& query, std::size_t offset) {
    std::string q = query;
    std::transform(q.begin(), q.end(), q.begin(), [](unsigned char c) { return std::tolower(c); });
    struct Hit {
      const FakeVideo* v;
      bool is_short;
    };
    std::vector<Hit> hits;
    for (auto* list : {&ch.videos, &ch.shorts}) {
      for (auto& v : *list) {
        std::string t = v.title;
        std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
        if (t.find(q) != std::string::npos) hits.push_back({&v, list == &ch.shorts});
      }
    }
    oj section = oj::array();
    std::size_t end = std::min(hits.size(), offset + options_.page_size);
    for (std::size_t i = offset; i < end; ++i) {
      const FakeVideo& v = *hits[i].v;
      std::string url = hits[i].is_short ? "/shorts/" + v.id : "/watch?v=" + v.id;
      oj nav = {{"clickTrackingParams", noise(i, 40)},
                {"commandMetadata", {{"webCommandMetadata", {{"url", url}, {"webPageType", hits[i].is_short ? "WEB_PAGE_TYPE_SHORTS" : "WEB_PAGE_TYPE_WATCH"}}}}}};
      // A Short has a different endpoint as well as a different link and page type; any of the
      // three tells it apart.
      if (hits[i].is_short) nav["reelWatchEndpoint"] = {{"videoId", v.id}};
      else nav["watchEndpoint"] = {{"videoId", v.id}};
      oj vr = {{"videoId", v.id},
               {"thumbnail", {{"thumbnails", {{{"url", thumb(v.id, "hqdefault.jpg", i)}, {"width", 168}}, {{"url", thumb(v.id, "hq720.jpg", i + 1)}, {"width", 336}}}}}},
               {"title", {{"runs", {{{"text", v.title}}}}, {"accessibility", {{"accessibilityData", {{"label", v.title}}}}}}},
               {"descriptionSnippet", {{"runs", {{{"text", v.description.substr(0, 40)}}}}}},
               {"publishedTimeText", {{"simpleText", v.age_text}}},
               {"viewCountText", {{"simpleText", with_commas(v.views) + " views"}}},
               {"navigationEndpoint", nav},
               {"trackingParams", noise(i + 5, 60)},
               {"shortViewCountText", {{"simpleText", v.views_text}}}};
      if (!v.duration.empty()) vr["lengthText"] = {{"simpleText", v.duration}};
      if (v.members_only) vr["badges"] = {{{"metadataBadgeRenderer", {{"style", "BADGE_STYLE_TYPE_MEMBERS_ONLY"}, {"label", "Members only"}}}}};
      section.push_back({{"videoRenderer", vr}});
      // The first hit of each page comes twice, on top of page_size, so a reader has to drop
      // repeated ids.
      if (i == offset) section.push_back({{"videoRenderer", vr}});  // the same result twice
    }
    // On each page, even one without hits. Its id of three characters is no video id, so a reader
    // that checks the length leaves it out.
    section.push_back({{"videoRenderer", {{"videoId", "abc"}, {"title", {{"simpleText", "Too short an id"}}}}}});
    oj contents = oj::array({{{"itemSectionRenderer", {{"contents", section}, {"trackingParams", noise(9, 40)}}}}});
    // The query is encoded because it may contain "|", which would split the token into too many
    // fields.
    if (end < hits.size()) contents.push_back(continuation_item(token(ch.id, "search:" + b64url(query), "latest", end)));
    return contents;
  };

  if (body.contains("continuation")) {
    if (!body["continuation"].is_string()) return bad();
    std::string t = body["continuation"].get<std::string>();
    // Given replies go first, before the checks that would turn a foreign token away.
    if (auto given = browse_replies_.find(t); given != browse_replies_.end()) {
      res.body = given->second;
      return res;
    }
    if (t.rfind("4qmFsgK", 0) != 0) return bad();
    // The letter at index 7 must exist and be known, so the prefix alone gets a 400.
    if (t.size() < 8 || (t[7] != 'p' && t[7] != 'c' && t[7] != 'm')) return bad();
    // Tokens of chips and of the menu replace the list a client has shown; a plain one adds to it.
    // The action in the reply is chosen by this.
    bool reload = t[7] != 'p';
    auto plain = unb64url(t.substr(8));
    if (!plain) return bad();
    std::vector<std::string> f;
    // Cuts at each "|" and keeps empty fields, so a token with an empty part still has the right
    // number and is judged by the checks that follow.
    for (std::size_t p = 0;;) {
      std::size_t q = plain->find('|', p);
      f.push_back(plain->substr(p, q == std::string::npos ? std::string::npos : q - p));
      if (q == std::string::npos) break;
      p = q + 1;
    }
    if (f.size() != 4) return bad();
    auto it = channels_.find(f[0]);
    if (it == channels_.end()) return bad();
    const FakeChannel& ch = it->second;
    // One to nine digits: enough for 999999999, and stoul can't fail on that. A sign, a space or
    // an empty field is refused first.
    if (f[3].empty() || f[3].size() > 9 || f[3].find_first_not_of("0123456789") != std::string::npos) return bad();
    std::size_t offset = std::stoul(f[3]);
    const std::string& list = f[1];
    const std::string asked_key = ch.id + "|" + list;
    // Noted before the refusal below, so that failed tries are seen too. The steady clock doesn't
    // jump when the system time is set.
    asked_[asked_key].push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count());
    // With status 503 and a count of 2, two requests are refused and the third is served. The
    // entry stays behind at 0, where it has no effect.
    if (auto failing = failing_lists_.find(asked_key); failing != failing_lists_.end() && failing->second.second > 0) {
      --failing->second.second;
      Response refused;
      refused.status = failing->second.first;
      refused.content_type = "text/html; charset=UTF-8";
      refused.body = "<html><head><title>Error " + std::to_string(refused.status) + "</title></head><body>That's an error.</body></html>";
      return refused;
    }
    oj items;
    if (list == "videos" || list == "shorts" || list == "streams") {
      // The order in f[2] matters for these three lists alone; the other kinds ignore it.
      items = list_items(ch, list, f[2], offset, options_);
    } else if (list == "playlists") {
      items = oj::array();
      std::size_t end = std::min(ch.playlists.size(), offset + options_.page_size);
      // Starts at the offset and doesn't repeat a playlist, unlike the first page. The seed
      // follows from the position, as it does there.
      for (std::size_t k = offset; k < end; ++k) items.push_back(playlist_lockup(ch.playlists[k], listed_count(ch.playlists[k]), k + 1));
      if (end < ch.playlists.size()) items.push_back(continuation_item(token(ch.id, "playlists", "latest", end)));
    } else if (list.rfind("search:", 0) == 0) {
      auto q = unb64url(list.substr(7));
      items = search_page(ch, q.value_or(""), offset);
    } else if (list.rfind("playlist:", 0) == 0) {
      std::string pid = list.substr(9);
      std::vector<FakeVideo> vids;
      bool renderers = false, members = false;
      // Must choose the same videos in the same order as the /playlist page, because the offset
      // was counted there. The two lists formed from the channel id are tested before the
      // channel's own playlists.
      if (pid == "UUMO" + ch.id.substr(2)) {
        renderers = members = true;
        for (auto& v : ch.videos) if (v.members_only) vids.push_back(v);
      } else if (pid == "UU" + ch.id.substr(2)) {
        renderers = true;
        vids = ch.videos;
      } else {
        // If no playlist has this id, vids stays empty and the reply is a list without items, not
        // an error.
        for (auto& p : ch.playlists)
          if (p.id == pid) {
            renderers = p.renderer_items;
            for (auto& id : p.video_ids)
              for (auto& v : ch.videos) if (v.id == id) vids.push_back(v);
          }
      }
      items = oj::array();
      std::size_t end = std::min(vids.size(), offset + options_.page_size);
      for (std::size_t i = offset; i < end; ++i) {
        if (renderers) items.push_back(playlist_video_item(vids[i], ch, i, i + 2000, options_.item_noise / 2, members && vids[i].members_only));
        else items.push_back(video_lockup(vids[i], i + 2000, options_.item_noise / 2, false));
      }
      if (end < vids.size()) items.push_back(continuation_item(token(ch.id, list, "latest", end)));
    } else {
      return bad();
    }
    oj action;
    if (reload)
      action = {{"reloadContinuationItemsCommand", {{"targetId", "browse-feed" + ch.id + list}, {"continuationItems", items}, {"slot", "RELOAD_CONTINUATION_SLOT_BODY"}}}};
    else
      action = {{"appendContinuationItemsAction", {{"continuationItems", items}, {"targetId", "browse-feed" + ch.id + list}}}};
    // Search results arrive under onResponseReceivedCommands and all other lists under
    // onResponseReceivedActions, so a reader has to know both keys.
    oj reply = {{"responseContext", {{"visitorData", noise(4, 40)}, {"serviceTrackingParams", oj::array()}}},
                {"trackingParams", noise(7, 40)},
                {list.rfind("search:", 0) == 0 ? "onResponseReceivedCommands" : "onResponseReceivedActions", {action}}};
    res.body = reply.dump();
    return res;
  }

  if (body.contains("browseId") && body["browseId"].is_string()) {
    auto it = channels_.find(body["browseId"].get<std::string>());
    if (it == channels_.end()) return bad();
    std::string params = body.value("params", "");
    std::string query = body.value("query", "");
    // Searching is the one thing a browseId is good for here. A request for a tab by its params
    // gets a 400, since tabs are served as pages.
    if (params != "EgZzZWFyY2jyBgQKAloA") return bad();
    // The hits stand in the Search tab, which is the selected one; Home comes before it without
    // content.
    oj reply = {{"responseContext", {{"visitorData", noise(4, 40)}}},
                {"contents",
                 {{"twoColumnBrowseResultsRenderer",
                   {{"tabs",
                     {tab_renderer(it->second, "Home", "featured", false, std::nullopt),
                      {{"expandableTabRenderer",
                        {{"title", "Search"}, {"selected", true}, {"content", {{"sectionListRenderer", {{"contents", search_page(it->second, query, 0)}}}}}}}}}}}}}},
                {"header", page_header(it->second)}};
    res.body = reply.dump();
    return res;
  }
  return bad();
}

// Looks for the video in the three lists of each channel and stops at the first match.
// lengthSeconds is the same for each video and doesn't follow v.duration, so it is of no use for
// comparing lengths.
Response FakeYoutube::serve_player(const Request& r) {
  std::lock_guard g(lock_);
  Response res;
  res.content_type = "application/json; charset=UTF-8";
  if (garbled_.count(r.path)) {
    res.content_type = "text/html";
    res.body = "<html><body>Sorry, something went wrong.</body></html>";
    return res;
  }
  json body = json::parse(r.body, nullptr, false);
  // A body that isn't an object gives an empty id and so normally ends in the "unavailable" reply,
  // not in a 400 as in serve_browse.
  std::string vid = body.is_object() ? body.value("videoId", "") : "";
  for (auto& [id, ch] : channels_) {
    for (auto* list : {&ch.videos, &ch.shorts, &ch.streams}) {
      for (auto& v : *list) {
        if (v.id == vid) {
          oj reply = {{"responseContext", {{"visitorData", noise(4, 40)}}},
                      {"playabilityStatus", {{"status", "OK"}, {"playableInEmbed", true}}},
                      {"streamingData", {{"expiresInSeconds", "21540"}}},
                      {"videoDetails",
                       {{"videoId", vid}, {"title", v.title}, {"lengthSeconds", "754"}, {"channelId", id},
                        {"shortDescription", v.description}, {"viewCount", std::to_string(v.views)}, {"author", ch.name}}}};
          res.body = reply.dump();
          return res;
        }
      }
    }
  }
  // An unknown video is answered with status 200; the error stands in playabilityStatus.
  res.body = oj{{"responseContext", oj::object()}, {"playabilityStatus", {{"status", "ERROR"}, {"reason", "Video unavailable"}}}}.dump();
  return res;
}

// The function gets the video id and returns where to send the client, or nullopt to show the
// page. An empty function turns redirects off.
void FakeYoutube::set_watch_redirect(std::function<std::optional<std::string>(const std::string&)> fn) {
  std::lock_guard g(lock_);
  watch_redirect_ = std::move(fn);
}

}  // namespace qm::fakes
