/*
 * Makes scrubbing previews for a video: sheets of small keyframe pictures plus the time of each
 * picture. file_previews derives a cache folder from the file's path, size and write time, and
 * reads the cache there or has make_sheets run ffmpeg to fill it. The times and the cell size are
 * read from ffmpeg's log, then saved as JSON beside the sheets. Finished sheets are admitted to
 * the media server, and the page gets their keys. A locked set of folders keeps two calls from
 * building the same one at once.
 */
#include "downloads/previews.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "downloads/media_server.h"
#include "downloads/rules.h"
#include "platform/files.h"
#include "platform/json_read.h"
#include "platform/process.h"

namespace qm::downloads {
namespace {

using ojson = nlohmann::ordered_json;

// b must be 1 to 63; a shift by 64 would be undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

// Guards building(), the folders make_sheets is working on now. It is held just for the insert and
// the erase, not while ffmpeg runs.
std::mutex building_lock;
std::set<fs::path>& building() {
  static auto* s = new std::set<fs::path>();
  return *s;
}

bool is_video_ext(const std::string& e) { return e == "mp4" || e == "webm" || e == "mkv" || e == "mov" || e == "m4v"; }

// Must match the "s%03d.jpg" given to ffmpeg, which counts from 1: sheet 1 is "s001.jpg".
std::string sheet_name(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "s%03zu.jpg", n);
  return buf;
}

// The "file:" prefix keeps ffmpeg from taking a colon in the name for a protocol or a leading dash
// for an option.
std::string file_arg(const fs::path& p) { return "file:" + fs::absolute(p).lexically_normal().string(); }

// Runs at lower priority and waits for the end. A result just means the program ran; the exit code
// is the caller's to check.
std::optional<platform::RunResult> run_tool(const fs::path& program, std::vector<std::string> args) {
  platform::Command cmd;
  cmd.program = program.string();
  cmd.args = std::move(args);
  cmd.nice = 10;
  std::string err;
  return platform::run(cmd, &err);
}

std::optional<Previews> make_sheets(const fs::path& video, const fs::path& folder) {
  std::error_code ec;
  // Clears what an earlier, incomplete attempt left, so old sheets can't be counted with the new
  // ones.
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  // The two names are the PQ and HLG transfer curves. If ffprobe can't run, the video is treated
  // as ordinary.
  bool hdr = false;
  if (auto p = run_tool(ffprobe_path(), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=color_transfer", "-of", "csv=p=0", file_arg(video)})) {
    std::string t = trim(p->out);
    hdr = t == "smpte2084" || t == "arib-std-b67";
  }
  // Decodes keyframes alone, and passthrough keeps ffmpeg from repeating or dropping frames to
  // hold a rate. The log level must stay at info, because showinfo writes the lines that
  // preview_times reads at that level.
  auto sheets = [&](const std::string& filter) {
    // ffmpeg reads "%" in the output name: the folder's own are doubled.
    return run_tool(ffmpeg_path(), {"-hide_banner", "-loglevel", "info", "-threads", "2", "-skip_frame", "nokey", "-i",
                                    file_arg(video), "-an", "-sn", "-dn", "-vf", filter, "-fps_mode", "passthrough",
                                    "-q:v", "5", "file:" + pattern_folder(fs::absolute(folder).string()) + "/s%03d.jpg"});
  };
  // showinfo stands before tile, so it logs each small picture and not each sheet of 100. The -2
  // keeps the proportions with an even height.
  const std::string plain = "scale=192:-2,showinfo,tile=10x10";
  std::optional<platform::RunResult> r;
  if (hdr) {
    r = sheets("scale=192:-2,zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
               "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,showinfo,tile=10x10");
    // An ffmpeg without zscale fails here; the plain filter still gives pictures, just without
    // tone mapping.
    if (!r || r->exit_code != 0) r = sheets(plain);
  } else {
    r = sheets(plain);
  }
  if (!r || r->exit_code != 0) return std::nullopt;
  auto times = preview_times(r->err);
  auto [w, h] = preview_cell_size(r->err);
  if (times.empty()) {
    fs::remove_all(folder, ec);
    return std::nullopt;
  }
  // Rounds up to whole sheets of 10 by 10: 100 pictures need 1, 101 need 2 and 250 need 3. If the
  // last one is there, the log and the output agree.
  std::size_t count = (times.size() + 99) / 100;
  if (!fs::is_regular_file(folder / sheet_name(count), ec)) {
    fs::remove_all(folder, ec);
    return std::nullopt;
  }
  nlohmann::json doc;  // sorted keys
  doc["times"] = times;
  doc["sheets"] = count;
  doc["width"] = w;
  doc["height"] = h;
  {
    // Written after the sheets, so the presence of this file marks a finished folder;
    // read_previews_cache gives nothing without it.
    std::ofstream out(folder / "previews.json", std::ios::binary | std::ios::trunc);
    out << doc.dump();
    if (!out.flush()) return std::nullopt;
  }
  return read_previews_cache(folder);
}

}  // namespace

// SipHash with one round for each word and three at the end. The start values are fixed, so the
// same input gives the same hash in every run, which names on disk depend on. A change here would
// orphan the folders already cached.
std::uint64_t siphash13(std::string_view in) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  std::size_t n = in.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    // Builds the word with the lowest byte first, whatever the machine's byte order.
    for (int j = 7; j >= 0; --j) m = (m << 8) | static_cast<unsigned char>(in[i + static_cast<std::size_t>(j)]);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The last word holds the 0 to 7 left-over bytes, with the length's low byte on top. For 11
  // bytes, one full word is done above, 3 bytes go into bits 0 to 23 and the number 11 into the
  // top byte.
  std::uint64_t b = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t j = 0; i + j < n; ++j) b |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i + j])) << (8 * j);
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// Names the cache folder with 16 hex digits. Saving the video again changes its size or write time
// and so the key; the old folder stays until prune_previews removes it.
std::string preview_cache_key(const std::string& path, std::uint64_t size, std::int64_t write_ns) {
  std::string bytes = path;
  bytes.push_back('\xff');  // the path's end, so no path runs into the numbers
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  auto t = static_cast<std::uint64_t>(write_ns);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((t >> (8 * i)) & 0xff));
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
  return buf;
}

// The dot doesn't match a line break in RE2, so a time is taken from the same log line as the
// showinfo tag. Lines without a numeric time are passed over.
std::vector<double> preview_times(std::string_view log) {
  static const RE2 re(R"(Parsed_showinfo.*?\bpts_time:\s*(-?[\d.]+))");
  std::vector<double> raw;
  re2::StringPiece in(log.data(), log.size());
  std::string t;
  while (RE2::FindAndConsume(&in, re, &t)) {
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end && *end == '\0' && !t.empty() && std::isfinite(v)) raw.push_back(v);
  }
  double min = raw.empty() ? 0 : *std::min_element(raw.begin(), raw.end());
  // Shifts the times so the earliest is 0 and rounds to milliseconds: 5.0 and 7.5004 become 0 and
  // 2.5.
  for (auto& v : raw) v = std::round((v - min) * 1000) / 1000;
  return raw;
}

// The first logged picture speaks for all, as they come from one scale filter; 192 by 108 stands
// in when the log names no size.
std::pair<std::uint32_t, std::uint32_t> preview_cell_size(std::string_view log) {
  static const RE2 re(R"(Parsed_showinfo.*?\bs:(\d+)x(\d+))");
  std::uint32_t w = 0, h = 0;
  if (RE2::PartialMatch(re2::StringPiece(log.data(), log.size()), re, &w, &h)) return {w, h};
  return {192, 108};
}

std::string pattern_folder(const std::string& folder) {
  std::string out;
  for (char c : folder) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

std::optional<Previews> read_previews_cache(const fs::path& folder) {
  auto text = platform::read_file(folder / "previews.json");
  if (!text) return std::nullopt;
  auto doc = platform::read_json(*text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto times = doc.find("times");
  if (times == doc.end() || !times->is_array()) return std::nullopt;
  Previews p;
  for (auto& t : *times)
    if (t.is_number()) p.times.push_back(t.get<double>());
  auto sheets = doc.find("sheets");
  // Entries that aren't numbers were dropped above, so a damaged list usually fails this count.
  // The sheet names are rebuilt from the count and the image files themselves are not looked at.
  if (sheets == doc.end() || !sheets->is_number_unsigned() || p.times.empty() ||
      sheets->get<std::uint64_t>() != (p.times.size() + 99) / 100)
    return std::nullopt;
  auto dim = [&](const char* name, std::uint32_t fallback) {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) return fallback;
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  };
  p.width = dim("width", 192);
  p.height = dim("height", 108);
  for (std::uint64_t i = 1; i <= sheets->get<std::uint64_t>(); ++i) p.sheets.push_back(sheet_name(i));
  return p;
}

// Removes the entries with the oldest write times. One whose time can't be read gets the smallest
// value and goes first. With 151 entries and keep at 149, two are removed.
void prune_previews(const fs::path& cache, std::size_t keep) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> entries;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    auto t = it->last_write_time(tec);
    entries.emplace_back(t, it->path());
  }
  if (entries.size() <= keep) return;
  std::sort(entries.begin(), entries.end());
  for (std::size_t i = 0; i < entries.size() - keep; ++i) fs::remove_all(entries[i].second, ec);
}

// Returns null whenever there are no previews to show: not a video, no data folder, a failed
// build, or a build already under way in another call. The page can't tell these apart.
ojson file_previews(const std::string& path) {
  std::error_code ec;
  if (!is_video_ext(media_extension(path)) || !fs::is_regular_file(path, ec)) return nullptr;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  auto local = platform::local_data_dir();
  if (!local) return nullptr;
  fs::path cache = *local / "previews";
  std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  fs::path folder = cache / preview_cache_key(path, static_cast<std::uint64_t>(st.st_size), ns);
  // Makes room before a new folder is added, so the cache settles at 150.
  if (!fs::is_directory(folder, ec)) prune_previews(cache, 149);
  auto p = read_previews_cache(folder);
  if (!p) {
    {
      std::lock_guard g(building_lock);
      if (!building().insert(folder).second) return nullptr;  // another call is making these
    }
    p = make_sheets(path, folder);
    std::lock_guard g(building_lock);
    // Runs for a failed build too; otherwise the folder would stay marked and later calls would
    // get null until restart.
    building().erase(folder);
    if (!p) return nullptr;
  }
  ojson keys = ojson::array();
  for (auto& s : p->sheets) {
    // admit_local_file returns the existing key for a known path, so asking again for the same
    // video gives the same keys.
    std::string key = admit_local_file(folder / s, "jpg");
    if (key.empty()) return nullptr;  // no key could be made: no previews rather than holes
    keys.push_back(key);
  }
  ojson out;
  out["sheets"] = keys;
  out["times"] = p->times;
  out["width"] = p->width;
  out["height"] = p->height;
  return out;
}

void register_previews_commands(Dispatcher& d) {
  // On a cache miss the call lasts until ffmpeg has gone through the whole video.
  d.add("file_previews", Runs::blocking, [](Call& c) -> ojson { return file_previews(c.path("path").string()); });
}

}  // namespace qm::downloads
