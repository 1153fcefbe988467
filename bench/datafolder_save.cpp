// save_app_data of a 2 MB store, both copies (this computer's and the data folder's),
// each save stamped above the last as the page sends them: median and p95 over the
// runs. Then the restore script for that store: its size and how long building it takes.
//   build/bench/bench_datafolder_save [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "datafolder/commands.h"
#include "datafolder/restore.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

static void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double median = v[v.size() / 2];
  double p95 = v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.95))];
  std::printf("%-40s median %8.2f ms   p95 %8.2f ms   (%zu runs)\n", what, median, p95, v.size());
}

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  fs::path root = fs::temp_directory_path() / ("qm-bench-df-" + std::to_string(::getpid()));
  fs::create_directories(root / "config");
  fs::create_directories(root / "folder");
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  // About 2 MB in the shapes a real store has: a long download list, a library, settings.
  qm::json storage = qm::json::object();
  std::string history = "[";
  for (int i = 0; i < 4000; ++i) {
    if (i) history += ",";
    history += "{\"id\":\"v" + std::to_string(i) + "\",\"title\":\"Caf\\u00e9 \\u2192 video number " + std::to_string(i) +
               "\",\"path\":\"/home/me/Videos/Quillmoor/Channel/Video " + std::to_string(i) + " [1080p].mp4\",\"status\":\"done\"}";
  }
  history += "]";
  storage["download-history"] = history;
  storage["library"] = std::string(1260000, 'L');
  storage["settings"] = "{\"theme\":\"dark\",\"defaultQuality\":\"1080\"}";
  for (int i = 0; i < 200; ++i) storage["key-" + std::to_string(i)] = std::string(500, 'k');
  size_t bytes = storage.dump().size();

  auto app = std::make_shared<qm::AppState>();
  qm::manage_app_state(app);
  app->data_folder = qm::DataFolder{root / "folder", true};

  std::vector<double> times;
  std::uint64_t stamp = 1700000000000ull;
  for (int i = 0; i < runs; ++i) {
    storage["qm-saved-at"] = std::to_string(stamp + 1);
    auto t = Clock::now();
    qm::save_app_data(*app, storage, stamp);
    times.push_back(ms_since(t));
    ++stamp;
  }
  std::printf("store: %.2f MB\n", bytes / 1e6);
  report("save_app_data, both copies", times);

  std::vector<double> build;
  size_t script_size = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto script = qm::folder_restore_script(storage);
    build.push_back(ms_since(t));
    script_size = script ? script->size() : 0;
  }
  std::printf("restore script: %.2f MB\n", script_size / 1e6);
  report("building the restore script", build);
  fs::remove_all(root);
  return 0;
}
