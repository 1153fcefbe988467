// How fast the download worker reads yt-dlp's progress lines: lines per second
// through the whole per-line path (marker, fields, part list, part switch).
//   build/bench/bench_qmp_lines [lines]   (default 2,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "downloads/rules.h"

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 2000000;
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "QMP  %5.1f%%|  %d.%02dMiB/s|00:%02d|%d|104857600|NA|\"Channel name/Videos/A title of some length/"
                  "A title of some length [AbCdEfGhIjK] 1080p.f%d.mp4\"",
                  i / 10.0, i % 9, i % 100, i % 60, i * 104857, i < 500 ? 137 : 140);
    lines.push_back(buf);
  }
  qm::downloads::ProgressTracker tracker(true, "/home/user/Videos/quillmoor", [](const std::filesystem::path&) { return false; });
  double sink = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) sink += tracker.feed(lines[static_cast<std::size_t>(i % 1000)]).line.percent;
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("progress lines: %ld in %.3f s = %.0f lines/s (%.0f ns per line) [check %.0f]\n", n, s, n / s,
              s * 1e9 / n, sink);
  return 0;
}
