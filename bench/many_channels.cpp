// Every followed channel's Videos list asked for at once, as the main page
// does at start: 200 channels' get_videos through the command table, against
// the fake YouTube in a process of its own that adds 50 ms to every answer.
//
//   cmake --build build -j8 --target bench_many_channels fake_youtube && build/bench/bench_many_channels [channels] [latency_ms] [places] [trim]
//
// Each uncached get_videos makes two requests one after the other (the feed,
// then the Videos tab), so with every channel in flight at once the wall time
// is bounded below by 2 x latency: the floor. Printed: wall time of the first
// round (nothing cached, new connections), of a warm refresh (connections kept
// from the round before), of a cold refresh (every kept connection closed
// first) and of a cached round, each against that floor; beside them a bare
// burst of the same reads in the same run (two GETs per channel through the
// same client, every channel at once, gzip inflated, nothing parsed): its wall
// time is what the machine reaches at that moment, and its processor time per
// channel the floor under the refresh rounds'; and this process's peak
// resident memory (getrusage), the fake's excluded.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/dispatcher.h"
#include "feeds/lists.h"
#include "feeds/youtube_web.h"
#include "platform/http.h"
#include "platform/runtime.h"

extern char** environ;

namespace {

// Resident memory now, from /proc/self/statm.
double rss_mb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, resident = 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double own_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// The fake's processor time so far, from /proc (user + system, in ms).
double child_cpu_ms(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  char buf[2048];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state, then 10 more before utime (field 14) and stime (15).
  std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This process's user and system time, minor page faults and context switches so far.
struct Usage {
  double user_ms = 0, system_ms = 0;
  long faults = 0, waits = 0, preempted = 0;
};
Usage usage_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Usage{u.ru_utime.tv_sec * 1000.0 + u.ru_utime.tv_usec / 1000.0, u.ru_stime.tv_sec * 1000.0 + u.ru_stime.tv_usec / 1000.0,
               u.ru_minflt, u.ru_nvcsw, u.ru_nivcsw};
}

std::string load_average() {
  std::string out;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buf[128];
    if (std::fgets(buf, sizeof buf, f)) out = buf;
    std::fclose(f);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Round {
  double wall_ms = 0;
  double cpu_ms = 0;
  Usage used;
  int failed = 0;
  std::string first_error;
};

Round run_round(qm::Dispatcher& d, const std::vector<std::string>& ids, bool refresh) {
  std::mutex lock;
  std::condition_variable cv;
  std::size_t done = 0;
  Round r;
  double cpu0 = own_cpu_ms();
  Usage u0 = usage_now();
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& id : ids) {
    qm::Invocation inv;
    inv.command = "get_videos";
    inv.args = {{"channelId", id}, {"refresh", refresh}};
    inv.window = "main";
    inv.respond = [&](bool ok, qm::ojson v) {
      std::lock_guard g(lock);
      if (!ok) {
        if (!r.failed) r.first_error = v.dump();
        ++r.failed;
      }
      ++done;
      cv.notify_one();
    };
    d.dispatch(std::move(inv));
  }
  std::unique_lock g(lock);
  cv.wait(g, [&] { return done == ids.size(); });
  r.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.cpu_ms = own_cpu_ms() - cpu0;
  Usage u1 = usage_now();
  r.used = Usage{u1.user_ms - u0.user_ms, u1.system_ms - u0.system_ms, u1.faults - u0.faults, u1.waits - u0.waits,
                 u1.preempted - u0.preempted};
  return r;
}

// The anchor: each channel's feed and Videos tab fetched as get_videos fetches
// them (the same client, gzip asked for and inflated whole, one after the
// other), nothing parsed, every channel at once on a thread of its own: what
// the network, the fake and the inflating reach here, in wall and processor
// time, at the moment of the run.
struct Bare {
  double wall_ms = 0;
  double cpu_ms_per_channel = 0;
  int failed = 0;
};

Bare bare_burst(const std::string& base, const std::vector<std::string>& ids) {
  std::atomic<int> bad{0};
  double cpu0 = own_cpu_ms();
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  pool.reserve(ids.size());
  for (const auto& id : ids) {
    pool.emplace_back([&bad, &base, id] {
      std::string feed = base, tab = base;
      feed.append("/feeds/videos.xml?channel_id=").append(id);
      tab.append("/channel/").append(id).append("/videos");
      for (const std::string* url : {&feed, &tab}) {
        qm::platform::HttpRequest req;
        req.url = *url;
        auto r = qm::youtube_agent().perform(req);
        if (r.outcome != qm::platform::HttpResponse::Outcome::ok || r.status != 200 || r.body.empty()) ++bad;
        qm::platform::recycle_body(std::move(r.body));
      }
    });
  }
  for (auto& t : pool) t.join();
  Bare b;
  b.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  b.cpu_ms_per_channel = (own_cpu_ms() - cpu0) / static_cast<double>(ids.size());
  b.failed = bad.load();
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  // As the app starts (see src/main/entry.cpp).
  qm::platform::limit_malloc_arenas(std::getenv("QM_BENCH_ARENAS") ? std::atoi(std::getenv("QM_BENCH_ARENAS")) : 8);
  int channels = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  int latency = argc > 2 ? std::max(0, std::atoi(argv[2])) : 50;
  // Optional: the number of read places (0: unbounded) and whether memory is trimmed after a burst.
  long places = argc > 3 ? std::max(0, std::atoi(argv[3])) : static_cast<long>(qm::kYoutubeReadPlaces);
  bool trim = argc > 4 ? std::atoi(argv[4]) != 0 : true;
  qm::set_youtube_read_places(static_cast<std::size_t>(places));
  qm::set_trim_after_reads(trim);

  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string tool = (exe.parent_path().parent_path() / "tests" / "fake_youtube").string();
  if (ec || !std::filesystem::exists(tool)) {
    std::fprintf(stderr, "fake_youtube not found next to this build (%s)\n", tool.c_str());
    return 2;
  }

  // The fake in its own process, so its pages do not count in this one's memory.
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return 2;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  std::string n = std::to_string(channels), l = std::to_string(latency);
  std::vector<std::string> args = {tool, "--channels", n, "--videos", "30", "--latency-ms", l, "--threads", "1024", "--warm"};
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), &fa, nullptr, argp.data(), environ) != 0) return 2;
  posix_spawn_file_actions_destroy(&fa);
  close(to_child[0]);
  close(from_child[1]);
  FILE* out = fdopen(from_child[0], "r");
  int port = 0;
  std::vector<std::string> ids;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    int index = 0;
    char id[64] = {0}, handle[128] = {0};
    if (!port && std::sscanf(line, "PORT %d", &port) == 1) continue;
    if (std::sscanf(line, "CHANNEL %d %63s %127s", &index, id, handle) == 3) ids.push_back(id);
    if (static_cast<int>(ids.size()) == channels) break;
  }
  if (!port || static_cast<int>(ids.size()) != channels) {
    std::fprintf(stderr, "the fake did not start\n");
    kill(pid, SIGTERM);
    return 2;
  }
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  setenv("QM_YOUTUBE_WEB_BASE", base.c_str(), 1);

  qm::manage_app_state(std::make_shared<qm::AppState>());
  qm::Dispatcher d;
  qm::register_channel_list_commands(d);
  long before = peak_rss_kb();

  double f0 = child_cpu_ms(pid);
  Round cold = run_round(d, ids, false);
  double f1 = child_cpu_ms(pid);
  long after_cold = peak_rss_kb();
  double rss_cold = rss_mb();
  qm::take_youtube_reads_peak();
  Round fresh = run_round(d, ids, true);
  double f2 = child_cpu_ms(pid);
  double rss_fresh = rss_mb();
  std::size_t reads_peak = qm::take_youtube_reads_peak();
  // The same refresh with every kept connection closed first, as after a pause.
  qm::platform::close_idle_connections();
  Round cold_fresh = run_round(d, ids, true);
  double f3 = child_cpu_ms(pid);
  // The app gives a burst's memory back once no read started for a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  double rss_trimmed = rss_mb();
  Round cached = run_round(d, ids, false);
  long peak = peak_rss_kb();
  qm::platform::close_idle_connections();
  Bare bare = bare_burst(base, ids);

  double bound = 2.0 * latency;
  auto over = [&](const Round& r) { return bound > 0 ? r.wall_ms / bound : 0.0; };
  std::printf("%d channels, %d ms per answer, pages of about 1 MB (page data about 540 KB), %ld read places%s, %s\n",
              channels, latency, places, places ? "" : " (unbounded)", trim ? "trimmed after a burst" : "no trim");
  std::printf("  floor (two answers one after the other): %.0f ms; what a bare burst of the same reads reaches here now "
              "(every channel at once, new connections, inflated, nothing parsed): %.1f ms wall = %.2f x floor%s\n",
              bound, bare.wall_ms, bound > 0 ? bare.wall_ms / bound : 0.0, bare.failed ? " (some bare reads failed)" : "");
  std::printf("  first round (nothing cached, new connections): %8.1f ms wall = %5.2f x floor, %7.1f ms processor here, %7.1f ms in the fake, %d failed\n",
              cold.wall_ms, over(cold), cold.cpu_ms, f1 - f0, cold.failed);
  std::printf("  warm refresh (connections kept):                %8.1f ms wall = %5.2f x floor, %7.1f ms processor here, %7.1f ms in the fake, %d failed\n",
              fresh.wall_ms, over(fresh), fresh.cpu_ms, f2 - f1, fresh.failed);
  std::printf("  cold refresh (new connections):                 %8.1f ms wall = %5.2f x floor, %7.1f ms processor here, %7.1f ms in the fake, %d failed\n",
              cold_fresh.wall_ms, over(cold_fresh), cold_fresh.cpu_ms, f3 - f2, cold_fresh.failed);
  std::printf("  cached round (no request):                      %8.1f ms wall, %7.1f ms processor here, %d failed\n",
              cached.wall_ms, cached.cpu_ms, cached.failed);
  std::printf("  processor time per channel (its feed and its Videos tab): warm refresh %.2f ms, cold refresh %.2f ms; "
              "a bare whole read of the same two pages %.2f ms%s\n",
              fresh.cpu_ms / channels, cold_fresh.cpu_ms / channels, bare.cpu_ms_per_channel, "");
  std::printf("  (%u processors) reads holding a place at once, at most: %zu\n", std::thread::hardware_concurrency(), reads_peak);
  std::printf("  warm refresh here: %.0f ms user, %.0f ms system, %ld page faults, %ld waits, %ld preemptions; load average %s\n",
              fresh.used.user_ms, fresh.used.system_ms, fresh.used.faults, fresh.used.waits, fresh.used.preempted,
              load_average().c_str());
  std::printf("  resident memory after the first round: %.1f MB, after the warm refresh: %.1f MB, 1.5 s after the cold one: %.1f MB\n",
              rss_cold, rss_fresh, rss_trimmed);
  std::printf("  peak resident memory: %.1f MB before, %.1f MB after the first round, %.1f MB at the end\n", before / 1024.0,
              after_cold / 1024.0, peak / 1024.0);
  if (cold.failed || fresh.failed || cold_fresh.failed || cached.failed)
    std::printf("  first failure: %s\n", (cold.first_error + fresh.first_error + cold_fresh.first_error + cached.first_error).c_str());

  close(to_child[1]);  // the fake ends when its stdin closes
  int status = 0;
  waitpid(pid, &status, 0);
  std::fflush(stdout);
  _exit(cold.failed || fresh.failed || cold_fresh.failed || cached.failed ? 1 : 0);
}
