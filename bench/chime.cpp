// The first notification chime on a fresh profile against the later ones. GStreamer
// builds its registry of plugins the first time it starts on a profile; the app
// starts GStreamer at its own start, on a thread of its own, so the first chime
// costs what the later ones do. Each run below is a fresh process with an empty
// registry file: the chime asked for with GStreamer not started (as before the
// start-up preparation), with the start-up preparation done, and the later chimes.
// Times are from asking for the chime to its last sample at the sink (a sink that
// does not wait for a clock), and what the asking thread itself spent.
//   build/bench/bench_chime [later chimes]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "notify/chime.h"
#include "platform/sound.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const char* kSink = "fakesink sync=false";

// One chime: the caller's own time and the time to its end at the sink.
std::pair<double, double> chime() {
  std::promise<void> done;
  auto t0 = Clock::now();
  qm::platform::play_wave_from_memory(qm::kChimeWave, qm::kChimeWaveSize, kSink, [&](bool) { done.set_value(); });
  double caller = ms(Clock::now() - t0);
  done.get_future().wait();
  return {caller, ms(Clock::now() - t0)};
}

int child(bool prepared, int later) {
  if (prepared) {
    std::promise<void> ready;
    auto t0 = Clock::now();
    qm::platform::prepare_sound(kSink, [&](bool) { ready.set_value(); });
    ready.get_future().wait();
    std::printf("  start-up preparation (its own thread): %.0f ms\n", ms(Clock::now() - t0));
  }
  auto [caller, total] = chime();
  std::printf("  first chime: %.1f ms to its end, %.2f ms on the asking thread\n", total, caller);
  if (later > 0) {
    std::vector<double> t;
    for (int i = 0; i < later; ++i) t.push_back(chime().second);
    std::sort(t.begin(), t.end());
    std::printf("  later chimes (%d): median %.1f ms, slowest %.1f ms\n", later, t[t.size() / 2], t.back());
  }
  return 0;
}

void run(const char* what, bool prepared, int later) {
  char tmpl[] = "/tmp/qm-bench-chime-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::printf("%s\n", what);
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // A registry of its own, still to be built: a fresh profile.
    setenv("GST_REGISTRY", (dir / "registry.bin").c_str(), 1);
    int code = child(prepared, later);
    std::fflush(stdout);
    std::_Exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  int later = argc > 1 ? std::atoi(argv[1]) : 20;
  run("GStreamer not started before the first chime:", false, 0);
  run("GStreamer started at the app's start (as the app does now):", true, later);
  return 0;
}
