#include "feeds/atom.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "feeds/links.h"
#include "feeds/patterns.h"
#include "feeds/youtube_web.h"
#include "platform/http.h"

namespace qm {
namespace {


// The element and attribute patterns, built once per tag and attribute: a
// feed asks for the same few of them for every entry.
std::shared_ptr<const re2::RE2> compiled(const std::string& pattern) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const re2::RE2>> cache;
  std::lock_guard<std::mutex> hold(lock);
  auto it = cache.find(pattern);
  if (it != cache.end()) return it->second;
  if (cache.size() >= 256) cache.clear();  // callers keep their own reference
  auto re = std::make_shared<const re2::RE2>(pattern, re2::RE2::Quiet);
  cache.emplace(pattern, re);
  return re;
}

std::optional<std::string> first_group(std::string_view text, const std::string& pattern) {
  auto re = compiled(pattern);
  if (!re->ok()) return std::nullopt;
  std::string group;
  if (!re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re, &group)) return std::nullopt;
  return group;
}

// Decimal digits with one optional leading "+"; 0 for anything else or above 2^64-1.
std::uint64_t feed_count(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace


std::string civil_time_text(std::int64_t secs) {
  auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  // Day and second of day without forming days * 86400, which overflows at the extremes.
  std::int64_t days = secs / 86400;
  std::int64_t s = secs % 86400;
  if (s < 0) {
    s += 86400;
    days -= 1;
  }
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  auto secs_of_day = static_cast<unsigned>(s);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02u+00:00", year, static_cast<unsigned>(month),
                static_cast<unsigned>(day), secs_of_day / 3600, (secs_of_day % 3600) / 60, secs_of_day % 60);
  return buf;
}

std::string xml_element_text(std::string_view xml, std::string_view tag) {
  std::string t = re2::RE2::QuoteMeta(tag);
  auto g = first_group(xml, unicode_pattern("<") + t + unicode_pattern(R"([^>]*>([\s\S]*?)</)") + t + ">");
  if (!g) return "";
  return decode_entities(trim_unicode_space(*g));
}

std::string xml_attribute(std::string_view xml, std::string_view tag, std::string_view attr) {
  std::string pattern = "<" + re2::RE2::QuoteMeta(tag) + unicode_pattern(R"([^>]*\s)") + re2::RE2::QuoteMeta(attr) +
                        R"re(="([^"]*)")re";
  auto g = first_group(xml, pattern);
  if (!g) return "";
  return decode_entities(*g);
}

Video parse_feed_entry(std::string_view entry, const std::string& channel_id) {
  Video v;
  v.videoId = xml_element_text(entry, "yt:videoId");
  std::string link = xml_attribute(entry, "link", "href");
  // Only addresses on YouTube's web host reach the pages as links.
  if (!is_youtube_web_url(link)) link.clear();
  v.link = link;
  v.thumbnail = xml_attribute(entry, "media:thumbnail", "url");
  v.isShort = link.find("/shorts/") != std::string::npos;
  // Addresses are built only around a well-formed video id.
  bool usable_id = is_video_id(v.videoId);
  if (v.link.empty() && usable_id) v.link = youtube_web_url("/watch?v=" + platform::url_encode(v.videoId));
  if (v.thumbnail.empty() && usable_id)
    v.thumbnail = youtube_image_url("/vi/" + platform::url_encode(v.videoId) + "/hqdefault.jpg");
  v.title = xml_element_text(entry, "title");
  v.published = xml_element_text(entry, "published");
  v.views = feed_count(xml_attribute(entry, "media:statistics", "views"));
  v.channelId = channel_id;
  return v;
}

VideosPage fetch_atom_feed(const std::string& channel_id) {
  if (!is_channel_id(channel_id)) throw command_error("Invalid channel id.");
  std::string text = youtube_get(youtube_web_url("/feeds/videos.xml?channel_id=" + platform::url_encode(channel_id)));
  VideosPage page;
  std::string_view all(text);
  page.title = xml_element_text(all.substr(0, all.find("<entry>")), "title");
  const re2::RE2& entry = feed_patterns().atom_entry;
  re2::StringPiece match[2];
  re2::StringPiece whole(all.data(), all.size());
  std::size_t pos = 0;
  while (pos <= all.size() && entry.Match(whole, pos, all.size(), re2::RE2::UNANCHORED, match, 2)) {
    page.videos.push_back(parse_feed_entry(std::string_view(match[1].data(), match[1].size()), channel_id));
    std::size_t end = static_cast<std::size_t>(match[0].data() - all.data()) + match[0].size();
    pos = end > pos ? end : pos + 1;
  }
  return page;
}

std::vector<Video> latest_uploads(const std::string& channel_id) {
  if (!is_channel_id(channel_id)) throw command_error("Invalid channel id.");
  return fetch_atom_feed(channel_id).videos;
}

}  // namespace qm
