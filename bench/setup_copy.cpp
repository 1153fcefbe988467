// The setup program's install copying the real payload (the application this
// build made, stripped and packed) into a fresh folder, as the install does:
// inflated a block at a time, written through a temporary name, flushed,
// renamed into place, then the uninstaller copy, the entries and the record.
//
//   cmake --build build -j4 --target bench_setup_copy && build/bench/bench_setup_copy [runs]
//
// Printed per run: the copy's wall time (first to last copy event), the whole
// install's, the number of progress events; then the payload's sizes and this
// process's peak resident memory (getrusage) before and after the runs.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "setup/installer.h"
#include "setup/payload.h"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {
long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
double ms(clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const auto& payload = qm::setup::built_in_payload();
  std::size_t packed = 0;
  for (const auto& f : payload.files) packed += f.gz_size;
  long rss_before = peak_rss_kb();
  std::printf("payload: %zu files, %llu bytes inflated, %zu bytes packed\n", payload.files.size(),
              static_cast<unsigned long long>(payload.total_size()), packed);
  for (int r = 0; r < runs; ++r) {
    char tmpl[] = "/tmp/qm-bench-setup-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    qm::setup::Places places;
    places.home = root / "home";
    places.data_home = root / "home" / ".local" / "share";
    places.config_home = root / "home" / ".config";
    places.self_exe = fs::read_symlink("/proc/self/exe");
    int events = 0, copy_events = 0;
    clk::time_point first{}, last{};
    auto progress = [&](const std::string& step, double) {
      ++events;
      if (step != "copy") return;
      ++copy_events;
      last = clk::now();
      if (copy_events == 1) first = last;
    };
    auto t0 = clk::now();
    auto err = qm::setup::install_worker({(root / "opt" / "Quillmoor").string(), true, true}, payload, places, progress);
    auto t1 = clk::now();
    if (err) {
      std::fprintf(stderr, "install failed: %s\n", err->c_str());
      return 1;
    }
    std::printf("run %d: copy %.1f ms, install %.1f ms, %d events (%d copy)\n", r + 1, ms(last - first), ms(t1 - t0),
                events, copy_events);
    fs::remove_all(root);
  }
  std::printf("peak resident memory: %ld KiB before the runs, %ld KiB after\n", rss_before, peak_rss_kb());
  return 0;
}
