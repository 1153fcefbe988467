// Command-line pieces, templates, folder names and what yt-dlp prints.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "downloads/rules.h"
#include "feeds/patterns.h"
#include "platform/json_read.h"
#include "platform/page_paths.h"

namespace qm::downloads {
namespace {

// Decodes one UTF-8 character at i; invalid bytes come back as themselves (one byte each).
std::uint32_t next_cp(std::string_view s, std::size_t& i, bool* valid = nullptr) {
  auto c = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  std::uint32_t cp = c;
  std::size_t len = 1;
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    len = 3;
  } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    len = 4;
  } else if (c >= 0x80) {
    if (valid) *valid = false;
  }
  i += len;
  return cp;
}

bool is_white(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// White space at both ends removed (Unicode white space).
std::string trim_unicode(std::string_view s) {
  std::size_t start = 0, end = s.size();
  while (start < end) {
    std::size_t j = start;
    if (!is_white(next_cp(s, j))) break;
    start = j;
  }
  // Walk forward recording the end of the last non-white character.
  std::size_t last = start, i = start;
  while (i < end) {
    std::uint32_t cp = next_cp(s, i);
    if (!is_white(cp)) last = i;
  }
  return std::string(s.substr(start, last - start));
}

std::string strip_trailing_dots_spaces(std::string s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  return s;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string trim(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t a = 0, b = s.size();
  while (a < b && sp(s[a])) ++a;
  while (b > a && sp(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

CodecKeys codec_keys(const std::optional<std::string>& v, const std::optional<std::string>& a) {
  CodecKeys k;
  k.video = (v && *v == "vp9") ? "vp9" : (v && *v == "av1") ? "av1" : "h264";
  k.audio = (a && *a == "opus") ? "opus" : "aac";
  return k;
}

std::string format_sort(std::uint64_t height, const CodecKeys& keys, bool hdr) {
  std::string s = "res:" + std::to_string(height) + ",fps," + (hdr ? "hdr:12" : "hdr:sdr") + ",";
  s += keys.video == "vp9" ? "vcodec:vp9" : keys.video == "av1" ? "vcodec:av01" : "+vcodec:avc";
  s += ",";
  s += keys.audio == "opus" ? "acodec:opus" : "+acodec:m4a";
  return s;
}

std::string escape_percent(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += "%%";
    else out.push_back(c);
  }
  return out;
}

std::string template_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += "%%";
    else if (c == '$') out += "%(qm_lit|$)s";
    else if (c == '~') out += "%(qm_lit|~)s";
    else out.push_back(c);
  }
  return out;
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

std::string channel_folder_name(std::string_view name, std::size_t budget) {
  std::string mapped;
  for (std::size_t i = 0; i < name.size();) {
    std::uint32_t cp = next_cp(name, i);
    switch (cp) {
      case '"': case '*': case ':': case '<': case '>': case '?': case '|':
        cp += 0xFEE0;
        break;
      case '/': cp = 0x29F8; break;
      case '\\': cp = 0x29F9; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) cp = ' ';
    }
    append_utf8(mapped, static_cast<char32_t>(cp));
  }
  // Runs of white space become one space; the ends lose theirs.
  std::string joined;
  bool pending_space = false;
  for (std::size_t i = 0; i < mapped.size();) {
    std::size_t start = i;
    std::uint32_t cp = next_cp(mapped, i);
    if (is_white(cp)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(' ');
    pending_space = false;
    joined.append(mapped, start, i - start);
  }
  std::string s = strip_trailing_dots_spaces(trim_unicode(cut_utf8(joined, budget)));
  if (s.empty()) return "Other channels";
  std::string head = s.substr(0, s.find('.'));
  for (auto& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  bool reserved = head == "CON" || head == "PRN" || head == "AUX" || head == "NUL" ||
                  (head.size() == 4 && (head.compare(0, 3, "COM") == 0 || head.compare(0, 3, "LPT") == 0) &&
                   ascii_digit(head[3]));
  if (reserved) s += "_";
  return s;
}

std::string title_folder_name(std::string_view title) {
  std::string s = strip_trailing_dots_spaces(cut_utf8(title, 80));
  return s.empty() ? "Video" : s;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) n += next_cp(s, i) >= 0x10000 ? 2 : 1;
  return n;
}

Budgets template_budgets(std::size_t l) {
  Budgets b;
  b.room = l > 204 ? 0 : 204 - l;
  b.channel = std::clamp<std::size_t>(b.room / 5, 12, 40);
  b.title = b.room < b.channel ? 0 : (b.room - b.channel) / 2;
  b.title = std::clamp<std::size_t>(b.title, 16, 80);
  return b;
}

OutputTemplates output_templates_for(const fs::path& folder, std::uint64_t height,
                                     const std::optional<std::string>& channel, bool hdr, bool is_short,
                                     const std::optional<fs::path>& existing) {
  std::string quality;
  if (height > 0) {
    quality = " %(height)sp";
    if (hdr) quality += "%(qm_hdr& HDR|)s";
  }
  OutputTemplates t;
  if (existing) {
    std::string stem = existing->filename().string();
    if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    std::string base = template_literal(strip_quality_suffix(stem));
    std::string place;
    fs::path dir = existing->parent_path().lexically_normal();
    fs::path root = folder.lexically_normal();
    if (inside_root(root, dir)) {
      fs::path rel = dir.lexically_relative(root);
      if (!rel.empty() && rel != ".") place = template_literal(rel.generic_string()) + "/";
    }
    t.file = place + base + quality + ".%(ext)s";
    t.picture = "thumbnail:" + place + base + ".%(ext)s";
    return t;
  }
  Budgets b = template_budgets(utf16_length(folder.string()));
  std::string ch;
  if (channel && !trim_unicode(*channel).empty())
    ch = template_literal(channel_folder_name(*channel, b.channel));
  else
    ch = "%(channel,uploader|Other channels)." + std::to_string(b.channel) + "B";
  std::string kind = is_short ? "Shorts" : "%(qm_live&Live|Videos)s";
  std::string title = "%(qm_name,title)." + std::to_string(b.title) + "B";
  std::string dir = ch + "/" + kind + "/" + title + "/" + title + " [%(id)s]";
  t.file = dir + quality + ".%(ext)s";
  t.picture = "thumbnail:" + dir + ".%(ext)s";
  return t;
}

OutputTemplates output_templates(const fs::path& folder, std::string_view video_id, std::uint64_t height,
                                 const std::optional<std::string>& channel, bool hdr, bool is_short) {
  std::vector<fs::path> copies;
  for (auto& p : find_downloads(folder, 3))
    if (auto id = video_id_of_file(p); id && *id == video_id) copies.push_back(p);
  return output_templates_for(folder, height, channel, hdr, is_short, oldest_copy(copies));
}

const std::vector<std::pair<std::string, std::string>>& title_cleaning() {
  static const std::vector<std::pair<std::string, std::string>> list = {
      {"[|\xEF\xBD\x9C]", "-"},
      {"\\s*[:\xEF\xBC\x9A]\\s+", " - "},
      {"[:\xEF\xBC\x9A/\xE2\xA7\xB8\\\\\xE2\xA7\xB9]", "-"},
      {"[\"\xEF\xBC\x82]", "'"},
      {"[?\xEF\xBC\x9F*\xEF\xBC\x8A<\xEF\xBC\x9C>\xEF\xBC\x9E]", ""},
      {"\\s+", " "},
      {"^[\\s.\\-]+|[\\s.\\-]+$", ""},
      {"^$", "Video"},
  };
  return list;
}

// ---- What yt-dlp prints ---------------------------------------------------------

std::optional<double> read_number(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  const char* b = t.data();
  const char* e = b + t.size();
  if (*b == '+') ++b;
  double d = 0;
  auto [p, ec] = std::from_chars(b, e, d);
  if (ec != std::errc() || p != e || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::string json_text_or_raw(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return t;
  if (t[0] == '"') {
    auto v = platform::parse_json_bounded(t);
    if (v && v->is_string()) return v->get<std::string>();
  }
  if (t == "null") return "";
  return t;
}

ProgressLine parse_progress_line(std::string_view rest) {
  std::vector<std::string_view> f;
  std::size_t start = 0;
  while (f.size() < 6) {
    auto bar = rest.find('|', start);
    if (bar == std::string_view::npos) break;
    f.push_back(rest.substr(start, bar - start));
    start = bar + 1;
  }
  f.push_back(rest.substr(std::min(start, rest.size())));
  while (f.size() < 7) f.emplace_back();
  ProgressLine p;
  std::string pct(f[0]);
  pct = trim(pct);
  while (!pct.empty() && pct.back() == '%') pct.pop_back();
  p.percent = read_number(pct).value_or(0);
  auto soft = [](std::string_view s) {
    std::string t = trim(s);
    return t == "NA" ? std::string() : t;
  };
  p.speed = soft(f[1]);
  p.eta = soft(f[2]);
  auto size = [](std::string_view s) -> std::optional<double> {
    auto v = read_number(s);
    if (v && *v >= 0) return v;
    return std::nullopt;
  };
  p.done = size(f[3]);
  p.total = size(f[4]);
  if (!p.total) p.total = size(f[5]);
  p.file = json_text_or_raw(f[6]);
  return p;
}

fs::path final_path_of_part(const fs::path& part, std::string_view ext) {
  std::string name = part.filename().string();
  std::string stem = name;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) stem = name.substr(0, dot);
  if (auto dot = stem.rfind('.'); dot != std::string::npos) {
    std::string token = stem.substr(dot + 1);
    if (token.size() >= 2 && token[0] == 'f' && ascii_digit(token[1]) && token.find(' ') == std::string::npos)
      stem.resize(dot);
  }
  return part.parent_path() / (stem + "." + std::string(ext));
}

fs::path half_made_path(const fs::path& finished, std::string_view ext) {
  fs::path p = finished;
  p.replace_extension("temp." + std::string(ext));
  return p;
}

std::string downloader_error_text(std::string_view err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= err.size()) {
    auto nl = err.find('\n', start);
    std::string_view line = err.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->size() > 5 && it->compare(0, 6, "ERROR:") == 0) return trim(std::string_view(*it).substr(6));
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!trim(*it).empty()) return trim(*it);
  return "The downloader stopped unexpectedly.";
}

ProgressTracker::ProgressTracker(bool video, fs::path root, std::function<bool(const fs::path&)> is_file)
    : video_(video), root_(std::move(root)), is_file_(std::move(is_file)), parts_(video ? 2 : 1) {}

ProgressTracker::Step ProgressTracker::feed(std::string_view line) {
  Step step;
  if (line.size() < 4) return step;
  std::string_view marker = line.substr(0, 4), rest = line.substr(4);
  auto joined = [&](const std::string& p) {
    fs::path path(p);
    return (path.is_absolute() ? path : root_ / path).lexically_normal();
  };
  if (marker == "QMP ") {
    ProgressLine p = parse_progress_line(rest);
    if (!p.file.empty() && p.file != "NA") {
      fs::path file = joined(p.file);
      double size = p.total.value_or(0);
      auto it = std::find_if(parts_seen_.begin(), parts_seen_.end(), [&](const Part& x) { return x.path == file; });
      if (it != parts_seen_.end()) {
        it->size = std::max(it->size, size);
      } else {
        fs::path finished = final_path_of_part(file, ext());
        if (finished.has_parent_path() && finished.has_filename()) {
          folder_ = finished.parent_path().string();
          std::string stem = finished.stem().string();
          if (std::find(stems_.begin(), stems_.end(), stem) == stems_.end()) stems_.push_back(stem);
          std::string f = finished.string();
          if (is_file_ && is_file_(finished) && std::find(keep_.begin(), keep_.end(), f) == keep_.end())
            keep_.push_back(f);
        }
        parts_seen_.push_back({file, size});
      }
    }
    if (previous_percent_ > p.percent + 20 && part_ < parts_) ++part_;
    previous_percent_ = p.percent;
    step.progress = true;
    step.part = part_;
    if (!final_started_ && p.percent >= 99.9 && part_ == parts_ && !parts_seen_.empty()) {
      final_started_ = true;
      step.final_step = true;
    }
    step.line = std::move(p);
  } else if (marker == "QMD ") {
    duration_ = read_number(rest).value_or(0);
  } else if (marker == "QMF ") {
    std::string path = json_text_or_raw(rest);
    if (!path.empty()) finished_ = joined(path).string();
  }
  return step;
}

fs::path ProgressTracker::finished_file() const {
  if (parts_seen_.empty()) return {};
  return final_path_of_part(parts_seen_.back().path, ext());
}

double ProgressTracker::expected_size() const {
  if (!video_) return duration_ * 24000.0;
  double sum = 0;
  for (auto& p : parts_seen_) sum += p.size;
  return sum;
}

nlohmann::ordered_json ProgressTracker::partial_json() const {
  nlohmann::ordered_json o;
  // As the page holds paths: texts that map back to the bytes (clean_partial reads them so).
  auto texts = [](const std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(platform::path_text(s));
    return out;
  };
  o["root"] = platform::path_text(root_);
  o["folder"] = platform::path_text(folder_);
  o["stems"] = texts(stems_);
  o["keep"] = texts(keep_);
  return o;
}

std::optional<int> stage_percent(double size, double expected) {
  if (!(expected > 0)) return std::nullopt;
  double pct = size / expected * 100.0;
  if (pct < 0) pct = 0;
  if (pct > 99) pct = 99;
  return static_cast<int>(std::floor(pct));
}

std::vector<std::string> caption_codes(const CaptionFacts& f) {
  std::vector<std::string> codes;
  for (auto& k : f.subtitles)
    if (k.rfind("live_chat", 0) != 0) codes.push_back(k);
  std::optional<std::string> automatic;
  for (auto& k : f.automatic_captions)
    if (k.size() >= 5 && k.compare(k.size() - 5, 5, "-orig") == 0) {
      automatic = k;
      break;
    }
  if (!automatic && f.language &&
      std::find(f.automatic_captions.begin(), f.automatic_captions.end(), *f.language) != f.automatic_captions.end())
    automatic = f.language;
  if (automatic) codes.push_back(*automatic);
  return codes;
}

// ---- Outside programs ----------------------------------------------------------------

std::optional<std::string> js_runtime_in_path(const char* path_env, const std::function<bool(const fs::path&)>& is_file) {
  if (!path_env) return std::nullopt;
  std::vector<std::string> dirs;
  std::string_view p(path_env);
  std::size_t start = 0;
  while (start <= p.size()) {
    auto colon = p.find(':', start);
    std::string_view d = p.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // An empty entry would mean the working folder: never looked at.
    if (!d.empty()) dirs.emplace_back(d);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  for (const char* name : {"deno", "node"})
    for (auto& d : dirs)
      if (is_file(fs::path(d) / name)) return std::string(name);
  return std::nullopt;
}

bool help_lists_option(std::string_view help, std::string_view option) {
  auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ascii_digit(c) || c == '-'; };
  for (std::size_t at = help.find(option); at != std::string_view::npos; at = help.find(option, at + 1)) {
    bool before = at == 0 || !word(help[at - 1]);
    std::size_t end = at + option.size();
    bool after = end >= help.size() || !word(help[end]);
    if (before && after) return true;
  }
  return false;
}

bool update_due(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now) {
  return now >= modified && now - modified > std::chrono::seconds(604800);
}

std::uint64_t parse_content_length(std::string_view text) {
  std::string t = trim(text);
  std::string_view s(t);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!ascii_digit(c)) return 0;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::string> checksum_for(std::string_view sums, std::string_view name) {
  std::size_t start = 0;
  while (start < sums.size()) {
    auto nl = sums.find('\n', start);
    std::string line = trim(sums.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    start = nl == std::string_view::npos ? sums.size() : nl + 1;
    auto sp = line.find_first_of(" \t");
    if (sp != 64) continue;
    std::string hex = line.substr(0, 64);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      continue;
    std::string rest = trim(std::string_view(line).substr(sp));
    if (!rest.empty() && rest[0] == '*') rest.erase(0, 1);
    if (rest == name) {
      for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return hex;
    }
  }
  return std::nullopt;
}

bool safe_entry_name(std::string_view name) {
  if (name.empty() || name[0] == '/') return false;
  for (const auto& part : fs::path(std::string(name)))
    if (part == "..") return false;
  return true;
}

bool inside_root(const fs::path& root, const fs::path& folder) {
  if (!root.is_absolute() || !folder.is_absolute()) return false;
  auto clean = [](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& c : p.lexically_normal())
      if (!c.empty()) parts.push_back(c.string());
    return parts;
  };
  auto r = clean(root), f = clean(folder);
  if (f.size() < r.size()) return false;
  return std::equal(r.begin(), r.end(), f.begin());
}

bool usable_stem(std::string_view stem) { return !stem.empty() && stem.find('/') == std::string_view::npos; }

}  // namespace qm::downloads
