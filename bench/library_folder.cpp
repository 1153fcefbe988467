// A download folder of N downloads in the current layout, described by its
// index: the time of a scan (no ffprobe runs: the index has every file) and
// of an organizing pass (nothing to move), and peak memory.
//   build/bench/bench_library_folder [downloads]   (default 10,000)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "downloads/engine.h"
#include "downloads/library.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 10000;
  std::string dir = (fs::temp_directory_path() / "qm-bench-library-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  nlohmann::json files = nlohmann::json::object();
  for (long i = 0; i < n; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "V%010ld", i);
    std::string title = "Video number " + std::to_string(i);
    fs::path folder = fs::path(dir) / ("Channel " + std::to_string(i % 50)) / "Videos" / title;
    fs::create_directories(folder);
    std::string name = title + " [" + id + "] 1080p.mp4";
    std::ofstream(folder / name) << "x";
    files[name] = {{"height", 1080}, {"qualityLabel", "1080p"}, {"videoId", id}};
  }
  qm::downloads::write_download_index(dir, files);
  auto t0 = std::chrono::steady_clock::now();
  auto scan = qm::downloads::scan_downloads(dir, {});
  auto t1 = std::chrono::steady_clock::now();
  auto moves = qm::downloads::organize_downloads(dir, {}, {});
  auto t2 = std::chrono::steady_clock::now();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%ld downloads: scan %.0f ms (%zu files), organize %.0f ms (%zu moves), peak memory %.1f MB\n", n,
              std::chrono::duration<double, std::milli>(t1 - t0).count(), scan["files"].size(),
              std::chrono::duration<double, std::milli>(t2 - t1).count(), moves.size(), ru.ru_maxrss / 1024.0);
  fs::remove_all(dir);
  return 0;
}
