// A 20 MB translation model fetched as translation_model fetches it, from the loopback
// model host: download, gzip inflate, SHA-256 and the fsynced write, per run, with the
// unpacked and the compressed rate and the peak memory of the downloading process (the
// host runs in another process, so its copy of the model is not counted).
//   build/bench/bench_model_download [runs] [MB]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fakes/fake_model_host.h"
#include "fakes/proc_status.h"
#include "translate/models.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Peak resident memory in KiB (VmHWM), and its reset to the current size.
static long peak_kib() { return qm::fakes::status_kib("VmHWM"); }
static long rss_kib() { return qm::fakes::status_kib("VmRSS"); }
static void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::size_t mb = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 20;
  fs::path root = fs::temp_directory_path() / ("qm-bench-model-" + std::to_string(::getpid()));
  fs::create_directories(root);
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);

  // The downloader: a process of its own, started before anything big exists.
  int pipefd[2];
  if (::pipe(pipefd) != 0) return 1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipefd[1]);
    std::string list_url;
    char c;
    while (::read(pipefd[0], &c, 1) == 1 && c != '\n') list_url += c;
    std::vector<double> secs;
    long added_peak = 0;
    for (int r = 0; r < runs; ++r) {
      fs::remove_all(root / "com.quillmoor.app");
      long before = rss_kib();
      reset_peak();
      auto t0 = Clock::now();
      auto m = qm::translate::translation_model("de", "en", nullptr, list_url);
      secs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      added_peak = std::max(added_peak, peak_kib() - before);
      if (m["model"] != "model.deen.intgemm8.bin") {
        std::fprintf(stderr, "unexpected answer %s\n", m.dump().c_str());
        std::_Exit(1);
      }
    }
    std::sort(secs.begin(), secs.end());
    double med = secs[secs.size() / 2];
    double gz_mb = 0;
    if (::read(pipefd[0], &gz_mb, sizeof gz_mb) != sizeof gz_mb) std::_Exit(1);
    std::printf("model %zu MB (gzip %.1f MB), %d runs\n", mb, gz_mb, runs);
    std::printf("download + inflate + SHA-256 + write: median %.3f s, best %.3f s\n", med, secs.front());
    std::printf("unpacked %.1f MB/s, compressed %.1f MB/s (median)\n", mb / med, gz_mb / med);
    std::printf("downloading process: peak %.1f MB, of which the download added %.1f MB\n", peak_kib() / 1024.0,
                added_peak / 1024.0);
    std::fflush(stdout);
    std::_Exit(0);
  }
  ::close(pipefd[0]);

  // Model-like bytes: a quarter noise, the rest small values, so gzip has work to do
  // and the compressed file is of a real model's order (about 60 %).
  std::mt19937 rng(7);
  std::string model(mb << 20, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>((i & 3) ? (rng() & 0x0f) : (rng() & 0xff));
  qm::fakes::FakeModelHost host;
  nlohmann::json files = {{"model", host.add_file("model.deen.intgemm8.bin", model)},
                          {"lexicalShortlist", host.add_file("lex.50.50.deen.s2t.bin", std::string(1 << 16, 'l'))},
                          {"vocab", host.add_file("vocab.deen.spm", std::string(1 << 15, 'v'))}};
  nlohmann::json entry = {{"releaseStatus", "Release"}, {"architecture", "base-memory"}, {"files", files}};
  host.set_list(nlohmann::json{{"baseUrl", host.base_url() + "/"}, {"models", {{"de-en", {entry}}}}}.dump());
  double gz_mb = static_cast<double>(host.gz_size("model.deen.intgemm8.bin")) / (1 << 20);

  std::string line = host.list_url() + "\n";
  if (::write(pipefd[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  if (::write(pipefd[1], &gz_mb, sizeof gz_mb) != sizeof gz_mb) return 1;
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::remove_all(root);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
