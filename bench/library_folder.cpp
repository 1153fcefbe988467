// The local library with N downloads, each figure beside its anchor in the same run:
// - the scan: scan_downloads of a folder of N downloads in the current layout, described by
//   its index (no ffprobe runs: the index has every file), with a warm cache and, where this
//   process may empty the kernel's caches (root, /proc/sys/vm/drop_caches writable), a cold
//   one; the anchor is a bare walk of the same folder to the same depth that stats every
//   entry, warm and cold the same way.
// - an organizing pass with files to move: organize_downloads of N downloads in the flat layout
//   of older versions (each file and its thumbnail loose at the top, its channel known), which
//   moves each into its title folder and that into its channel's folder; the anchor is the same
//   files and thumbnails moved to the same places by a bare loop of mkdir and rename, on a
//   second copy of the flat folder.
// - peak memory.
//   build/bench/bench_library_folder [downloads]   (default 10,000)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "downloads/engine.h"
#include "downloads/library.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

std::string id_of(long i) {
  char id[32];
  std::snprintf(id, sizeof id, "V%010ld", i);
  return id;
}
std::string title_of(long i) { return "Video number " + std::to_string(i); }
std::string channel_of(long i) { return "Channel " + std::to_string(i % 50); }
std::string name_of(long i) { return title_of(i) + " [" + id_of(i) + "] 1080p.mp4"; }
std::string thumb_of(long i) { return title_of(i) + " [" + id_of(i) + "].jpg"; }

// The kernel's page, directory-entry and inode caches emptied, after writing back what is
// dirty; false where this process may not.
bool drop_caches() {
  ::sync();
  int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, "3", 1) == 1;
  ::close(fd);
  return ok;
}

// What the scan itself must at least do: list the folder to the depth the scan goes and
// stat every entry.
std::size_t bare_walk(const fs::path& dir, int depth) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    ++n;
    if (S_ISDIR(st.st_mode) && depth > 1) n += bare_walk(it->path(), depth - 1);
  }
  return n;
}

void make_flat(const fs::path& dir, long n) {
  fs::create_directories(dir);
  for (long i = 0; i < n; ++i) {
    std::ofstream(dir / name_of(i)) << "x";
    std::ofstream(dir / thumb_of(i)) << "j";
  }
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 10000;
  std::string base = (fs::temp_directory_path() / "qm-bench-library-XXXXXX").string();
  if (!::mkdtemp(base.data())) return 1;

  // The current layout, described by its index.
  fs::path current = fs::path(base) / "current";
  nlohmann::json files = nlohmann::json::object();
  for (long i = 0; i < n; ++i) {
    fs::path folder = current / channel_of(i) / "Videos" / title_of(i);
    fs::create_directories(folder);
    std::ofstream(folder / name_of(i)) << "x";
    files[name_of(i)] = {{"height", 1080}, {"qualityLabel", "1080p"}, {"videoId", id_of(i)}};
  }
  qm::downloads::write_download_index(current.string(), files);

  double scan_warm = 0, walk_warm = 0, scan_cold = -1, walk_cold = -1;
  std::size_t found = 0, walked = 0;
  {
    // Warm: each once first, then timed.
    (void)qm::downloads::scan_downloads(current.string(), {});
    walked = bare_walk(current, 3);
    auto t0 = Clock::now();
    auto scan = qm::downloads::scan_downloads(current.string(), {});
    auto t1 = Clock::now();
    bare_walk(current, 3);
    auto t2 = Clock::now();
    scan_warm = ms(t0, t1);
    walk_warm = ms(t1, t2);
    found = scan["files"].size();
    if (drop_caches()) {
      t0 = Clock::now();
      (void)qm::downloads::scan_downloads(current.string(), {});
      t1 = Clock::now();
      scan_cold = ms(t0, t1);
      drop_caches();
      t1 = Clock::now();
      bare_walk(current, 3);
      t2 = Clock::now();
      walk_cold = ms(t1, t2);
    }
  }

  // The flat layout of older versions, twice: one for the pass, one for the anchor.
  fs::path flat = fs::path(base) / "flat", bare = fs::path(base) / "bare";
  make_flat(flat, n);
  make_flat(bare, n);
  std::map<std::string, std::string> channels;
  for (long i = 0; i < n; ++i) channels[id_of(i)] = channel_of(i);
  ::sync();
  auto t0 = Clock::now();
  auto moves = qm::downloads::organize_downloads(flat.string(), {}, channels);
  auto t1 = Clock::now();
  // Where each file ended: the last move of each chain.
  std::map<std::string, std::string> to_of;
  for (auto& m : moves) to_of[m[0].get<std::string>()] = m[1].get<std::string>();
  std::map<std::string, std::string> final_of;
  std::size_t placed = 0;
  for (long i = 0; i < n; ++i) {
    std::string at = (flat / name_of(i)).string();
    for (auto it = to_of.find(at); it != to_of.end(); it = to_of.find(at)) at = it->second;
    if (at != (flat / name_of(i)).string() && fs::is_regular_file(at)) ++placed;
    final_of[name_of(i)] = fs::relative(at, flat).string();
  }
  auto t2 = Clock::now();
  std::size_t renamed = 0;
  for (long i = 0; i < n; ++i) {
    fs::path to = bare / final_of[name_of(i)];
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (::rename((bare / name_of(i)).c_str(), to.c_str()) == 0) ++renamed;
    if (::rename((bare / thumb_of(i)).c_str(), (to.parent_path() / thumb_of(i)).c_str()) == 0) ++renamed;
  }
  auto t3 = Clock::now();
  bool thumbs_followed = true;
  for (long i = 0; i < n && thumbs_followed; ++i)
    thumbs_followed = fs::is_regular_file((flat / final_of[name_of(i)]).parent_path() / thumb_of(i));

  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%ld downloads, scan (%zu files found): warm %.0f ms, beside a bare walk stating the same %zu entries "
              "%.0f ms", n, found, scan_warm, walked, walk_warm);
  if (scan_cold >= 0)
    std::printf("; cold cache %.0f ms, beside the bare walk %.0f ms\n", scan_cold, walk_cold);
  else
    std::printf("; no cold-cache figure: this process may not empty the kernel's caches (not root)\n");
  std::printf("organizing %ld downloads from the flat layout (%zu moves recorded, %zu files in place, thumbnails %s): "
              "%.0f ms, beside the same %zu renames by a bare mkdir and rename loop %.0f ms\n",
              n, moves.size(), placed, thumbs_followed ? "along" : "NOT along", ms(t0, t1), renamed, ms(t2, t3));
  std::printf("peak memory %.1f MB\n", ru.ru_maxrss / 1024.0);
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  fs::remove_all(base);
  return 0;
}
