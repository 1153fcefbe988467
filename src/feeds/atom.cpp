#include "feeds/atom.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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

namespace {

// The code point that ends at xml[end] is Unicode white space (the \s of the
// patterns) and starts at or after `from`.
bool space_before(std::string_view xml, std::size_t from, std::size_t end) {
  if (end <= from) return false;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(xml[k]); };
  unsigned char c = at(end - 1);
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  if (end - from >= 2 && at(end - 2) == 0xC2) return c == 0x85 || c == 0xA0;
  if (end - from < 3) return false;
  unsigned char a = at(end - 3), b = at(end - 2);
  if (a == 0xE1) return b == 0x9A && c == 0x80;
  if (a == 0xE2 && b == 0x80) return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF;
  if (a == 0xE2) return b == 0x81 && c == 0x9F;
  if (a == 0xE3) return b == 0x80 && c == 0x80;
  return false;
}

// The first <tag[^>]*>(.*?)</tag>, found by plain search (valid UTF-8 only,
// where bytes and code points find the same places): the first "<tag", its
// first ">", then the nearest "</tag>". When the first "<tag" has none, no
// later one has either.
std::optional<std::string_view> element_content(std::string_view xml, std::string_view tag) {
  std::size_t s = 0;
  for (;; ++s) {
    s = xml.find('<', s);
    if (s == std::string_view::npos) return std::nullopt;
    if (xml.compare(s + 1, tag.size(), tag) == 0) break;
  }
  std::size_t gt = xml.find('>', s + 1 + tag.size());
  if (gt == std::string_view::npos) return std::nullopt;
  for (std::size_t e = gt + 1;; ++e) {
    e = xml.find("</", e);
    if (e == std::string_view::npos) return std::nullopt;
    if (xml.compare(e + 2, tag.size(), tag) == 0 && e + 2 + tag.size() < xml.size() && xml[e + 2 + tag.size()] == '>')
      return xml.substr(gt + 1, e - gt - 1);
  }
}

// The first <tag[^>]*\sattr="([^"]*)" by plain search (valid UTF-8 only).
// Inside the first "<tag" that has one, the greedy [^>]* takes the last
// space-led attr=" before the tag's ">" whose value is closed; only the last
// can be unclosed, as a later one's own quotation mark closes an earlier one.
std::optional<std::string_view> attribute_value(std::string_view xml, std::string_view tag, std::string_view attr) {
  const std::size_t lead = attr.size() + 2;  // attr="
  auto named_at = [&](std::size_t p) {
    return xml.compare(p, attr.size(), attr) == 0 && p + lead <= xml.size() && xml[p + attr.size()] == '=' &&
           xml[p + attr.size() + 1] == '"';
  };
  for (std::size_t s = xml.find('<'); s != std::string_view::npos; s = xml.find('<', s + 1)) {
    if (xml.compare(s + 1, tag.size(), tag) != 0) continue;
    std::size_t from = s + 1 + tag.size();
    if (from > xml.size()) break;
    std::size_t gt = xml.find('>', from);
    std::size_t last = gt == std::string_view::npos ? xml.size() : gt;  // attr may start at most here
    std::size_t found[2] = {std::string_view::npos, std::string_view::npos};
    std::size_t kept = 0;
    for (std::size_t p = last + 1; p-- > from && kept < 2;) {
      if (named_at(p) && space_before(xml, from, p)) found[kept++] = p;
    }
    for (std::size_t k = 0; k < kept; ++k) {
      std::size_t v = found[k] + lead;
      std::size_t close = xml.find('"', v);
      if (close != std::string_view::npos) return xml.substr(v, close - v);
    }
  }
  return std::nullopt;
}

bool plain_searchable(std::string_view xml) { return simdjson::validate_utf8(xml.data(), xml.size()); }

}  // namespace

std::string xml_element_text(std::string_view xml, std::string_view tag) {
  if (plain_searchable(xml)) {
    auto content = element_content(xml, tag);
    return content ? decode_entities(trim_unicode_space(*content)) : "";
  }
  std::string t = re2::RE2::QuoteMeta(tag);
  auto g = first_group(xml, unicode_pattern("<") + t + unicode_pattern(R"([^>]*>([\s\S]*?)</)") + t + ">");
  if (!g) return "";
  return decode_entities(trim_unicode_space(*g));
}

std::string xml_attribute(std::string_view xml, std::string_view tag, std::string_view attr) {
  if (plain_searchable(xml)) {
    auto value = attribute_value(xml, tag, attr);
    return value ? decode_entities(*value) : "";
  }
  // Appended piece by piece: a literal added before a temporary string reads as an
  // overlapping copy to GCC 12's -Wrestrict at -O3.
  std::string pattern = "<";
  pattern += re2::RE2::QuoteMeta(tag);
  pattern += unicode_pattern(R"([^>]*\s)");
  pattern += re2::RE2::QuoteMeta(attr);
  pattern += R"re(="([^"]*)")re";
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
  ReturnedText returned(text);
  VideosPage page;
  std::string_view all(text);
  page.title = xml_element_text(all.substr(0, all.find("<entry>")), "title");
  // Each <entry>(...)</entry>, shortest first, by plain search: the text is
  // valid UTF-8, so bytes and code points find the same places.
  for (std::size_t pos = all.find("<entry>"); pos != std::string_view::npos; pos = all.find("<entry>", pos)) {
    std::size_t begin = pos + 7;
    std::size_t end = all.find("</entry>", begin);
    if (end == std::string_view::npos) break;
    page.videos.push_back(parse_feed_entry(all.substr(begin, end - begin), channel_id));
    pos = end + 8;
  }
  return page;
}

std::vector<Video> latest_uploads(const std::string& channel_id) {
  if (!is_channel_id(channel_id)) throw command_error("Invalid channel id.");
  return fetch_atom_feed(channel_id).videos;
}

}  // namespace qm
