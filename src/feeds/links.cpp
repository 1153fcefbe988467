/*
 * Works out what a pasted YouTube link points at from its text alone: a channel id, a page path to
 * read, or a video whose page names the channel. parse_channel_link trims the input, supplies a
 * scheme, has parse_web_address split it into host, segments and query, and then chooses by host
 * and first segment. The order of those choices matters, since several forms share a host. Input
 * that fits none of them ends in an error holding the sentence for the user. The id checks at the
 * end also serve the command handlers.
 */
#include "feeds/links.h"

#include "feeds/patterns.h"
#include "feeds/youtube_web.h"
#include "platform/http.h"

namespace qm {

namespace {

// Changes A to Z and leaves other bytes alone, so UTF-8 text passes through intact and the locale
// plays no part.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The -1 for a character that isn't a hex digit is what percent_decode tests before it uses either
// digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// plus_is_space is on for query parameters, where form encoding writes a space as +. It is off for
// a host, whose + stays.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A % starts an escape only with two hex digits behind it: %40 becomes 4 * 16 + 0 = 64, which
    // is @, while %4 at the end or %zz stays as written.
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
    // A % is not in the set, so text that arrives encoded isn't encoded twice. Bytes above 0x7E
    // are, one escape per byte: é, the bytes C3 A9, becomes %C3%A9.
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
  // Lower case, without user info or port; an address in brackets keeps them.
  std::string host;
  // Holds at least one entry after a successful parse; a bare host gives one empty string.
  std::vector<std::string> segments;
  // Nothing when the address has no ?, empty text when nothing follows it.
  std::optional<std::string> query;
};

// Dots may arrive as %2e or %2E, and encode_set leaves escapes as they are, so both spellings have
// to be recognised.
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
  // The last @ ends the user info: in a@b@host the host is what follows the second one.
  auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;

  std::string host, port;
  // Inside brackets colons belong to the address, so a port is looked for only after the closing
  // bracket.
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
    // Checked at each digit, so a long run can't overflow: 65535 passes, 65536 is refused. The
    // port is validated but not kept.
    port_value = port_value * 10 + static_cast<unsigned long>(c - '0');
    if (port_value > 65535) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  if (host[0] != '[') {
    // Decoding comes before the character check, so that %2F turns into / and is refused instead
    // of slipping into the host.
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
    // An empty path starts at 0 so that the loop still runs once and adds its one empty segment;
    // /a/b starts at 1 and gives a and b.
    std::size_t p = path.empty() ? 0 : 1;  // the first separator starts the path
    std::string buf;
    for (; p <= path.size(); ++p) {
      bool end = p == path.size();
      if (end || path[p] == '/' || path[p] == '\\') {
        std::string seg = encode_set(buf, "?`{}");
        // /a/b/../c gives a and c. A dot segment at the very end leaves an empty last segment, so
        // /a/.. gives one empty string.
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
      // A name without = yields empty text, not nothing. So watch?v fails in video_link as
      // incomplete, while a watch link without any v gets the no-channel message.
      if (key == name) return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    }
    i = amp + 1;
  }
  return std::nullopt;
}

// Length is counted in code points after the match, because a word character may take several
// bytes.
bool id_of_length(std::string_view text, std::size_t min, std::size_t max) {
  if (!re2::RE2::FullMatch(text, feed_patterns().id_run)) return false;
  std::size_t n = code_points(text);
  return n >= min && n <= max;
}

}  // namespace

bool is_video_id(std::string_view text) { return id_of_length(text, 6, 20); }
bool is_channel_id(std::string_view text) {
  // The prefix test must come first: on text shorter than two bytes substr(2) could throw. A valid
  // id has 2 + 22 = 24 characters.
  return text.substr(0, 2) == "UC" && id_of_length(text.substr(2), 22, 22);
}
bool is_playlist_id(std::string_view text) { return id_of_length(text, 10, 64); }

std::string no_channel_message() {
  return "Couldn't find a channel in that YouTube link. Use the channel page, e.g. " + youtube_web_url("/@name");
}

// The id is checked before it enters the path, so each link returned with video set names a
// well-formed id.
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

  // Here the first segment is itself the video id, so this must precede the channel paths, which
  // accept the same host. Without a segment the link falls through to the no-channel message.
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
    // Must stand before the refusal of watch below, which is meant for links that carry no v
    // parameter.
    if (first == "watch" && address->query) {
      if (auto v = form_param(*address->query, "v")) return video_link(*v);
    }
    if ((first == "shorts" || first == "live") && !second.empty()) return video_link(second);
    if (first == "feed" || first == "results" || first == "playlist" || first == "watch")
      throw command_error(no_channel_message());
    // What remains is taken as a channel's own page name. Later segments are dropped, so
    // /name/videos gives /name.
    link.path = "/" + first;
    return link;
  }
  throw command_error("Only YouTube links are supported.");
}

}  // namespace qm
