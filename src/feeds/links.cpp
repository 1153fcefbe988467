#include "feeds/links.h"

#include <chrono>

#include "feeds/atom.h"
#include "feeds/lists.h"
#include "feeds/youtube_web.h"
#include "platform/http.h"

namespace qm {

namespace {

// Unicode's White_Space code points, as RE2 class members.
constexpr const char* kSpaceClass =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
constexpr const char* kWordClass = R"(\p{L}\p{M}\p{Nd}\p{Pc})";

bool is_space_code_point(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at s[i] (valid input assumed; a bad byte counts as one unit).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (c < 0x80 || c < 0xC0 || i + len > s.size()) {
    len = 1;
    return c;
  }
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Percent-encodes the bytes a URL keeps encoded in a path or query (WHATWG sets).
std::string encode_set(std::string_view s, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool encode = c < 0x21 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' ||
                  extra.find(static_cast<char>(c)) != std::string_view::npos;
    if (encode) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// What link parsing needs of an http(s) address, read by the WHATWG rules for
// special schemes: the host, the path segments (percent-encoded) and the query.
struct WebAddress {
  std::string host;
  std::vector<std::string> segments;
  std::optional<std::string> query;
};

bool is_single_dot(const std::string& s) { return s == "." || lower_ascii(s) == "%2e"; }
bool is_double_dot(const std::string& s) {
  std::string l = lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::optional<WebAddress> parse_web_address(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string s;
  for (char c : input.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);

  auto colon = s.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string scheme = lower_ascii(s.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::size_t i = colon + 1;
  while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;

  std::size_t auth_end = s.find_first_of("/\\?#", i);
  if (auth_end == std::string::npos) auth_end = s.size();
  std::string authority = s.substr(i, auth_end - i);
  auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;

  std::string host, port;
  if (authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = lower_ascii(authority.substr(0, close + 1));
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    auto pc = authority.find(':');
    host = authority.substr(0, pc);
    if (pc != std::string::npos) port = authority.substr(pc + 1);
  }
  unsigned long port_value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    port_value = port_value * 10 + static_cast<unsigned long>(c - '0');
    if (port_value > 65535) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  if (host[0] != '[') {
    host = lower_ascii(percent_decode(host, false));
    for (unsigned char c : host) {
      if (c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos)
        return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
  }

  WebAddress out;
  out.host = host;
  std::size_t path_end = s.find_first_of("?#", auth_end);
  if (path_end == std::string::npos) path_end = s.size();
  std::string path = s.substr(auth_end, path_end - auth_end);
  // Path segments, with "." and ".." resolved as a browser does.
  {
    std::size_t p = path.empty() ? 0 : 1;  // the first separator starts the path
    std::string buf;
    for (; p <= path.size(); ++p) {
      bool end = p == path.size();
      if (end || path[p] == '/' || path[p] == '\\') {
        std::string seg = encode_set(buf, "?`{}");
        if (is_double_dot(seg)) {
          if (!out.segments.empty()) out.segments.pop_back();
          if (end) out.segments.push_back("");
        } else if (is_single_dot(seg)) {
          if (end) out.segments.push_back("");
        } else {
          out.segments.push_back(seg);
        }
        buf.clear();
      } else {
        buf.push_back(path[p]);
      }
    }
  }
  if (path_end < s.size() && s[path_end] == '?') {
    std::size_t q_end = s.find('#', path_end + 1);
    if (q_end == std::string::npos) q_end = s.size();
    out.query = encode_set(s.substr(path_end + 1, q_end - path_end - 1), "'");
  }
  return out;
}

// The first form-decoded parameter of that name.
std::optional<std::string> form_param(const std::string& query, std::string_view name) {
  std::size_t i = 0;
  while (i <= query.size()) {
    std::size_t amp = query.find('&', i);
    if (amp == std::string::npos) amp = query.size();
    std::string_view pair(query.data() + i, amp - i);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string key = percent_decode(pair.substr(0, eq), true);
      if (key == name) return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    }
    i = amp + 1;
  }
  return std::nullopt;
}

std::int64_t now_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count();
}

}  // namespace

std::string unicode_pattern(std::string_view p) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (!in_class && p.substr(i, 6) == R"([\s\S])") {
      out += "(?s:.)";
      i += 5;
      continue;
    }
    if (c == '\\' && i + 1 < p.size()) {
      char d = p[++i];
      switch (d) {
        case 'w':
          out += in_class ? std::string(kWordClass) : "[" + std::string(kWordClass) + "]";
          break;
        case 'd':
          out += R"(\p{Nd})";
          break;
        case 's':
          out += in_class ? std::string(kSpaceClass) : "[" + std::string(kSpaceClass) + "]";
          break;
        case 'S':
          out += in_class ? std::string(R"(\S)") : "[^" + std::string(kSpaceClass) + "]";
          break;
        default:
          out.push_back('\\');
          out.push_back(d);
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out.push_back(c);
      if (i + 1 < p.size() && p[i + 1] == '^') out.push_back(p[++i]);
      if (i + 1 < p.size() && p[i + 1] == ']') out.push_back(p[++i]);
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out.push_back(c);
  }
  return out;
}

const FeedPatterns& feed_patterns() {
  static const FeedPatterns patterns;
  return patterns;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size()) {
    std::size_t len = 0;
    if (!is_space_code_point(decode_at(text, b, len))) break;
    b += len;
  }
  std::size_t e = text.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    char32_t cp = decode_at(text, start, len);
    if (start + len != e || !is_space_code_point(cp)) break;
    e = start;
  }
  return text.substr(b, e - b);
}

namespace {

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool id_of_length(std::string_view text, std::size_t min, std::size_t max) {
  if (!re2::RE2::FullMatch(text, feed_patterns().id_run)) return false;
  std::size_t n = code_points(text);
  return n >= min && n <= max;
}

// A pattern with its counted word-character runs opened up: each run becomes
// a named group [\w-]+ whose length is checked after a match.
struct RelaxedPattern {
  std::string text;                                       // Unicode form, ready for RE2
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // allowed lengths, in group-name order
  int capture = 1;                                        // the original first group's index
};

RelaxedPattern relax(std::string_view p) {
  static const std::string kRun = R"([\w-]{)";
  RelaxedPattern out;
  std::string rewritten;
  bool in_class = false, seen_capture = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!in_class && p.compare(i, kRun.size(), kRun) == 0) {
      std::size_t close = p.find('}', i + kRun.size());
      std::string counts =
          close == std::string_view::npos ? "" : std::string(p.substr(i + kRun.size(), close - i - kRun.size()));
      std::size_t comma = counts.find(',');
      std::string lo = counts.substr(0, comma), hi = comma == std::string::npos ? lo : counts.substr(comma + 1);
      bool numeric = !lo.empty() && !hi.empty() && lo.size() < 6 && hi.size() < 6 &&
                     lo.find_first_not_of("0123456789") == std::string::npos &&
                     hi.find_first_not_of("0123456789") == std::string::npos;
      // What follows the run, past the groups it closes.
      std::size_t after = close == std::string_view::npos ? p.size() : close + 1;
      while (after < p.size() && p[after] == ')') ++after;
      char next = after >= p.size() ? '\0' : p[after];
      // Only where the run cannot continue past its end is the opened-up form the same pattern.
      if (numeric && (next == '"' || next == '$')) {
        out.runs.emplace_back(std::stoul(lo), std::stoul(hi));
        if (!seen_capture) ++out.capture;
        rewritten += "(?P<qmrun" + std::to_string(out.runs.size() - 1) + R"(>[\w-]+))";
        i = close;
        continue;
      }
    }
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      rewritten.push_back(c);
      rewritten.push_back(p[++i]);
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
      rewritten.push_back(c);
      if (i + 1 < p.size() && p[i + 1] == '^') rewritten.push_back(p[++i]);
      if (i + 1 < p.size() && p[i + 1] == ']') rewritten.push_back(p[++i]);
      continue;
    } else if (c == '(' && (i + 1 >= p.size() || p[i + 1] != '?' || p.compare(i + 1, 3, "?P<") == 0)) {
      seen_capture = true;
    }
    rewritten.push_back(c);
  }
  out.text = unicode_pattern(rewritten);
  return out;
}

}  // namespace

bool is_video_id(std::string_view text) { return id_of_length(text, 6, 20); }
bool is_channel_id(std::string_view text) {
  return text.substr(0, 2) == "UC" && id_of_length(text.substr(2), 22, 22);
}
bool is_playlist_id(std::string_view text) { return id_of_length(text, 10, 64); }

std::optional<std::string> first_capture(std::string_view text, const std::vector<std::string>& patterns) {
  for (const auto& pattern : patterns) {
    RelaxedPattern relaxed = relax(pattern);
    re2::RE2 re(relaxed.text, re2::RE2::Quiet);
    if (!re.ok()) continue;
    int groups = re.NumberOfCapturingGroups();
    if (groups < 1 || relaxed.capture > groups) continue;
    std::vector<int> run_group;
    for (std::size_t k = 0; k < relaxed.runs.size(); ++k)
      run_group.push_back(re.NamedCapturingGroups().at("qmrun" + std::to_string(k)));
    std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups) + 1);
    re2::StringPiece whole(text.data(), text.size());
    std::size_t pos = 0;
    while (pos <= text.size() && re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, match.data(), groups + 1)) {
      bool lengths_ok = true;
      for (std::size_t k = 0; k < relaxed.runs.size(); ++k) {
        const auto& m = match[static_cast<std::size_t>(run_group[k])];
        std::size_t n = code_points(std::string_view(m.data(), m.size()));
        if (n < relaxed.runs[k].first || n > relaxed.runs[k].second) lengths_ok = false;
      }
      if (lengths_ok) {
        const auto& cap = match[static_cast<std::size_t>(relaxed.capture)];
        return cap.data() ? std::string(cap.data(), cap.size()) : std::string();
      }
      // The next match of the original pattern starts after this one's start.
      pos = static_cast<std::size_t>(match[0].data() - text.data()) + 1;
    }
  }
  return std::nullopt;
}

std::string no_channel_message() {
  return "Couldn't find a channel in that YouTube link. Use the channel page, e.g. " + youtube_web_url("/@name");
}

ChannelLink video_link(std::string_view video_id) {
  if (!is_video_id(video_id)) throw command_error("That YouTube video link looks incomplete.");
  ChannelLink link;
  link.path = "/watch?v=" + platform::url_encode(video_id);
  link.video = true;
  return link;
}

ChannelLink parse_channel_link(std::string_view input) {
  std::string text(trim_unicode_space(input));
  if (text.empty()) throw command_error("Paste a YouTube channel link.");
  std::string lower = lower_ascii(text);
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
    std::size_t slashes = text.find_first_not_of('/');
    text = "https://" + (slashes == std::string::npos ? std::string() : text.substr(slashes));
  }
  auto address = parse_web_address(text);
  if (!address) throw command_error("That doesn't look like a link.");

  std::string host = address->host;
  for (const char* label : {"www.", "m.", "mobile."}) {
    if (host.rfind(label, 0) == 0) {
      host = host.substr(std::string_view(label).size());
      break;
    }
  }
  const auto& segs = address->segments;
  std::string first = segs.size() > 0 ? segs[0] : "";
  std::string second = segs.size() > 1 ? segs[1] : "";
  const YoutubeHosts& hosts = youtube_hosts();

  if (host == hosts.short_domain && !first.empty()) return video_link(first);
  if (host == hosts.main_domain || host == hosts.music_domain || host == hosts.short_domain) {
    ChannelLink link;
    if (first == "channel" && is_channel_id(second)) {
      link.channelId = second;
      return link;
    }
    if (first.empty()) throw command_error(no_channel_message());
    if (first[0] == '@') {
      link.path = "/" + first;
      return link;
    }
    if ((first == "c" || first == "user") && !second.empty()) {
      link.path = "/" + first + "/" + second;
      return link;
    }
    if (first == "watch" && address->query) {
      if (auto v = form_param(*address->query, "v")) return video_link(*v);
    }
    if ((first == "shorts" || first == "live") && !second.empty()) return video_link(second);
    if (first == "feed" || first == "results" || first == "playlist" || first == "watch")
      throw command_error(no_channel_message());
    link.path = "/" + first;
    return link;
  }
  throw command_error("Only YouTube links are supported.");
}

ChannelHeader fetch_channel_header(const std::string& channel_id) {
  ChannelHeader header;
  if (!is_channel_id(channel_id)) return header;
  std::string page;
  try {
    page = youtube_get(youtube_web_url("/channel/" + platform::url_encode(channel_id)));
  } catch (const CommandError&) {
    return header;
  }
  if (auto name = first_capture(page, {R"re(<meta property="og:title" content="([^"]*)")re"}))
    header.name = decode_entities(*name);
  if (auto avatar = first_capture(page, {R"re(<meta property="og:image" content="([^"]*)")re"})) {
    header.avatar = decode_entities(*avatar);
    re2::RE2::Replace(&header.avatar, feed_patterns().avatar_size, "=s176-");
  }
  if (auto handle = first_capture(page, {R"re("canonicalBaseUrl":"/(@[^"]+)")re"})) header.handle = *handle;
  return header;
}

Source resolve_channel(AppState& app, const ChannelLink& link) {
  std::string channel_id;
  if (link.channelId) {
    channel_id = *link.channelId;
  } else {
    std::string page = youtube_get(youtube_web_url(link.path));
    const std::string by_channel_id = R"re("channelId":"(UC[\w-]{22})")re";
    std::vector<std::string> patterns;
    if (link.video) {
      patterns = {by_channel_id};
    } else {
      patterns = {R"re("externalId":"(UC[\w-]{22})")re",
                  R"(<link rel="canonical" href=")" + re2::RE2::QuoteMeta(youtube_web_url("/channel/")) +
                      R"re((UC[\w-]{22})")re",
                  by_channel_id};
    }
    auto found = first_capture(page, patterns);
    if (!found)
      throw command_error(
          "YouTube didn't return a channel for that link. Check that it opens a channel in your browser.");
    channel_id = *found;
  }

  ChannelHeader header = fetch_channel_header(channel_id);
  VideosPage videos = channel_videos(app, channel_id, true);

  Source s;
  s.id = "yt:" + channel_id;
  s.platform = "youtube";
  s.name = !header.name.empty() ? header.name : !videos.title.empty() ? videos.title : channel_id;
  s.handle = header.handle;
  s.avatar = header.avatar;
  s.url = youtube_web_url("/channel/" + platform::url_encode(channel_id));
  s.channelId = channel_id;
  std::int64_t now = now_seconds();
  s.addedAt = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  return s;
}

}  // namespace qm
