#include "downloads/screenshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "downloads/rules.h"
#include "platform/http.h"
#include "platform/known_folders.h"
#include "platform/page_paths.h"
#include "platform/process.h"
#include "platform/shell_os.h"
#include "platform/show_folder.h"

namespace qm::downloads {
namespace {

// One code point of valid UTF-8 (the titles come from JSON or a lossy read).
std::uint32_t next_cp(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += std::min<std::size_t>(n, s.size() - i);
  return cp;
}

bool is_white(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string trim_dots_spaces(std::string s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string sys_text(int err) { return platform::os_error_text(err); }

bool is_video_ext(const std::string& e) { return e == "mp4" || e == "webm" || e == "mkv" || e == "mov" || e == "m4v"; }

std::string file_arg(const fs::path& p) { return "file:" + fs::absolute(p).lexically_normal().string(); }

fs::path made_folder(const std::string& folder) {
  fs::path dir = screenshot_folder(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw CommandError("Couldn't make the screenshot folder: " + sys_text(ec.value()));
  if (!fs::is_directory(dir, ec)) throw CommandError("Couldn't make the screenshot folder: " + sys_text(ENOTDIR));
  return dir;
}

fs::path reserved(const fs::path& dir, const std::string& title, double at, const char* ext) {
  std::string why;
  auto p = reserve_screenshot_name(dir, title, at, ext, &why);
  if (!p) throw CommandError("Couldn't save the screenshot: " + why);
  return *p;
}

bool grab(const fs::path& video, double at, const std::vector<std::string>& extra, const fs::path& out) {
  char when[64];
  std::snprintf(when, sizeof when, "%.3f", std::isfinite(at) && at > 0 ? at : 0.0);
  platform::Command cmd;
  cmd.program = ffmpeg_path().string();
  cmd.args = {"-v", "error", "-ss", when, "-i", file_arg(video), "-frames:v", "1"};
  cmd.args.insert(cmd.args.end(), extra.begin(), extra.end());
  // A picture file name is read as a pattern ("%d") unless told otherwise.
  if (out.extension() == ".png") cmd.args.insert(cmd.args.end(), {"-update", "1"});
  cmd.args.insert(cmd.args.end(), {"-y", file_arg(out)});
  cmd.nice = 10;
  std::string err;
  auto r = platform::run(cmd, &err);
  std::error_code ec;
  // The name was reserved as an empty file: only a written one counts.
  return r && r->exit_code == 0 && fs::is_regular_file(out, ec) && fs::file_size(out, ec) > 0;
}

}  // namespace

std::string screenshot_title(std::string_view title) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < title.size();) {
    std::size_t start = i;
    std::uint32_t cp = next_cp(title, i);
    bool blank = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || is_white(cp);
    if (!blank && cp < 0x80) {
      switch (cp) {
        case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
          blank = true;
      }
    }
    if (blank) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(title.substr(start, i - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  std::string joined;
  for (auto& w : words) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  // The first 120 characters.
  std::size_t i = 0, count = 0;
  while (i < joined.size() && count < 120) {
    next_cp(joined, i);
    ++count;
  }
  std::string out = trim_dots_spaces(joined.substr(0, i));
  return out.empty() ? "Screenshot" : out;
}

std::string screenshot_time(double seconds) {
  std::uint64_t s = std::isfinite(seconds) && seconds > 0 ? static_cast<std::uint64_t>(std::min(seconds, 1e15)) : 0;
  char buf[64];
  if (s < 3600)
    std::snprintf(buf, sizeof buf, "%llum%02llus", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%lluh%02llum%02llus", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  return buf;
}

fs::path default_screenshot_folder() {
  if (auto pics = platform::pictures_dir()) return *pics / "Quillmoor";
  std::error_code ec;
  return fs::temp_directory_path(ec) / "Quillmoor";
}

fs::path screenshot_folder(std::string_view folder) {
  std::string t = trim(folder);
  if (!t.empty()) return fs::path(t);
  return default_screenshot_folder();
}

std::optional<fs::path> reserve_screenshot_name(const fs::path& folder, std::string_view title, double at,
                                                std::string_view ext, std::string* error) {
  std::string time = screenshot_time(at);
  // Room for the time, the longest counter and the extension within one name's 255 bytes.
  const std::size_t tail = 3 + time.size() + 11 + 1 + ext.size();
  std::string base = screenshot_title(title);
  if (base.size() + tail > 255) {
    base = trim_dots_spaces(cut_utf8(base, 255 - tail));
    if (base.empty()) base = "Screenshot";
  }
  base += " (" + time + ")";
  for (unsigned n = 1; n < 100000000; ++n) {
    std::string name = n == 1 ? base + "." + std::string(ext) : base + " (" + std::to_string(n) + ")." + std::string(ext);
    fs::path p = folder / name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    if (errno != EEXIST) {
      if (error) *error = sys_text(errno);
      return std::nullopt;
    }
  }
  if (error) *error = sys_text(EEXIST);
  return std::nullopt;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return platform::utf8_lossy(bytes);
}

std::string screenshot_header(const std::map<std::string, std::string>& headers, const std::string& name) {
  auto it = headers.find(name);
  if (it == headers.end()) return "";
  for (char c : it->second) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return "";
  }
  return percent_decode(it->second);
}

// The screenshot folder a page names: empty (trimmed) for the default one,
// else a full path; any other text is refused before anything is made.
std::string page_screenshot_folder(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return "";
  if (auto refusal = platform::full_path_refusal(t)) throw CommandError(*refusal);
  return platform::path_from_text(t).string();
}

std::string save_screenshot(const std::string& body, const std::map<std::string, std::string>& headers) {
  std::string title = screenshot_header(headers, "x-title");
  std::string folder = page_screenshot_folder(screenshot_header(headers, "x-folder"));
  double at = read_number(screenshot_header(headers, "x-at")).value_or(0);
  if (body.size() < 4 || body.compare(0, 4, "\x89PNG") != 0) throw CommandError("The picture didn't come through.");
  fs::path dir = made_folder(folder);
  fs::path out = reserved(dir, title, at, "png");
  int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  int err = fd < 0 ? errno : 0;
  std::size_t done = 0;
  while (fd >= 0 && done < body.size()) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0 && !err) err = errno;
  if (err) {
    std::error_code ec;
    fs::remove(out, ec);
    throw CommandError("Couldn't save the screenshot: " + sys_text(err));
  }
  return out.string();
}

std::string screenshot_from_file(const std::string& path, double at, const std::string& title,
                                 const std::string& folder, bool hdr) {
  std::error_code ec;
  if (!is_video_ext(media_extension(path)) || !fs::is_regular_file(path, ec))
    throw CommandError("The downloaded file has gone.");
  std::string transfer;
  {
    platform::Command probe;
    probe.program = ffprobe_path().string();
    probe.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=color_transfer",
                  "-of", "csv=p=0", file_arg(path)};
    probe.nice = 10;
    std::string err;
    if (auto r = platform::run(probe, &err)) transfer = trim(platform::utf8_lossy(r->out));
  }
  const bool source_hdr = transfer == "smpte2084" || transfer == "arib-std-b67";
  if (source_hdr && hdr) {
    fs::path out = reserved(made_folder(folder), title, at, "avif");
    if (grab(path, at,
             {"-pix_fmt", "yuv420p10le", "-c:v", "libaom-av1", "-still-picture", "1", "-crf", "6", "-cpu-used", "5",
              "-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc", "-color_range", "tv"},
             out))
      return out.string();
    fs::remove(out, ec);
  }
  fs::path out = reserved(made_folder(folder), title, at, "png");
  bool ok = false;
  if (source_hdr)
    ok = grab(path, at,
              {"-vf", "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
                      "zscale=t=bt709:m=bt709:r=tv,format=yuv420p"},
              out);
  if (!ok) ok = grab(path, at, {}, out);
  if (ok) return out.string();
  fs::remove(out, ec);
  throw CommandError("Couldn't take a screenshot from the file.");
}

void open_screenshot_folder(const std::string& folder) {
  fs::path dir = screenshot_folder(folder);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    if (!trim(folder).empty())
      throw CommandError(
          "The screenshot folder isn't there. If it's on a drive, plug it in, or pick another in Settings.");
    made_folder(folder);
  }
  if (auto err = platform::show_folder(dir)) throw CommandError(*err);
}

void register_screenshot_commands(Dispatcher& d) {
  d.add_with_body("save_screenshot", Runs::blocking,
                  [](Call& c) -> ojson { return platform::path_text(save_screenshot(c.body(), c.headers())); });
  d.add("screenshot_from_file", Runs::blocking, [](Call& c) -> ojson {
    fs::path path = c.path("path");
    double at = c.number("at");
    std::string title = c.text("title");
    std::string folder = page_screenshot_folder(c.text("folder"));
    bool hdr = c.boolean("hdr");
    return platform::path_text(screenshot_from_file(path.string(), at, title, folder, hdr));
  });
  d.add("screenshot_folder", Runs::main,
        [](Call&) -> ojson { return platform::path_text(default_screenshot_folder()); });
  d.add("open_screenshot_folder", Runs::main, [](Call& c) -> ojson {
    open_screenshot_folder(page_screenshot_folder(c.text("folder")));
    return nullptr;
  });
}

}  // namespace qm::downloads
