// One channel tab page of the real site's size (about 1 MB, page data of
// about 540 KB nested 35 levels deep), read the way scrape_channel_tab reads
// it: find the page data, parse it, then the whole read (client version,
// tab check, sort chips, grid mapped to videos).
//
//   cmake --build build -j8 --target bench_tab_page_parse fake_youtube && build/bench/bench_tab_page_parse [reads] [rounds]
//
// Build with the default (optimised) build type for meaningful figures. When
// node and youtubei.js are installed it then runs bench/tab_page_youtubei.mjs
// on the same page and compares the two whole reads: both pinned to one
// processor (QM_BENCH_CPU, else the one idle the longest as it starts), both warmed up, then
// in rounds of `reads` reads each (100 unless given), the two taking turns
// in alternating order, a round's ratio from the two medians; the ratio
// quoted is the median over the rounds (9 unless given), with the lowest.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_youtube.h"
#include "feeds/links.h"
#include "feeds/patterns.h"
#include "core/page_json.h"
#include "feeds/tabs.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The youtubei.js side as a child answering "time n reads" one line at a time.
class Theirs {
 public:
  bool start(const std::string& script, const std::string& tool) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      if (::chdir(QM_SOURCE_DIR) != 0) ::_exit(127);
      ::execlp("node", "node", script.c_str(), tool.c_str(), "--serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    return to_ && from_;
  }
  // The median of n reads in ms, or a negative number when the child failed.
  double time(int n) {
    std::fprintf(to_, "%d\n", n);
    std::fflush(to_);
    char line[512];
    if (!std::fgets(line, sizeof line, from_)) return -1;
    auto js = nlohmann::json::parse(line, nullptr, false);
    if (!js.is_object() || !js.contains("total_ms")) return -1;
    return js["total_ms"].get<double>();
  }
  ~Theirs() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// Per processor the idle and total ticks from /proc/stat.
std::vector<std::pair<unsigned long long, unsigned long long>> cpu_ticks() {
  std::vector<std::pair<unsigned long long, unsigned long long>> out;
  FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned id;
    unsigned long long v[8] = {};
    if (std::sscanf(line, "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &id, &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6], &v[7]) < 5)
      continue;
    if (out.size() <= id) out.resize(id + 1);
    unsigned long long total = 0;
    for (auto x : v) total += x;
    out[id] = {v[3] + v[4], total};
  }
  std::fclose(f);
  return out;
}

// The processor idle the longest over a moment, among those this may run on.
int idlest_cpu() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return ::sched_getcpu();
  auto a = cpu_ticks();
  ::usleep(300000);
  auto b = cpu_ticks();
  int best = ::sched_getcpu();
  double best_idle = -1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!CPU_ISSET(i, &allowed) || b[i].second <= a[i].second) continue;
    double idle = double(b[i].first - a[i].first) / double(b[i].second - a[i].second);
    if (idle > best_idle) {
      best_idle = idle;
      best = static_cast<int>(i);
    }
  }
  return best;
}

std::string load_average() {
  std::string out;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buf[128];
    if (std::fgets(buf, sizeof buf, f)) out = buf;
    std::fclose(f);
  }
  if (auto sp = out.find(' ', out.find(' ', out.find(' ') + 1) + 1); sp != std::string::npos) out.resize(sp);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  // One processor for both readers, so neither is timed across a move or on a faster core.
  int cpu = idlest_cpu();
  if (const char* want = std::getenv("QM_BENCH_CPU")) cpu = std::atoi(want);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  bool pinned = cpu >= 0 && ::sched_setaffinity(0, sizeof set, &set) == 0;
  std::string load_before = load_average();
  // The same page as `fake_youtube --print-tab 0 videos`.
  auto ch = qm::fakes::make_channel(0, 30);
  const std::string page = qm::fakes::fake_tab_page(ch, "videos", qm::fakes::FakePageOptions{});
  auto app = std::make_shared<qm::AppState>();

  // Each step in a loop of its own, so one step's memory traffic does not slow the next.
  std::vector<double> extract, parse, fast_parse, whole;
  std::size_t videos = 0, data_bytes = 0;
  auto text = qm::initial_data_text(page);
  if (!text) {
    std::fprintf(stderr, "the page has no page data\n");
    return 1;
  }
  data_bytes = text->size();
  std::size_t after = page.size() - static_cast<std::size_t>(text->data() + text->size() - page.data());
  for (int i = 0; i < iterations + 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto found = qm::initial_data_text(page);
    double e = ms_since(t0);
    if (i >= 5) extract.push_back(e);
    if (!found) return 1;
  }
  for (int i = 0; i < std::min(iterations, 20) + 2; ++i) {
    auto t1 = std::chrono::steady_clock::now();
    qm::json data = qm::json::parse(text->begin(), text->end(), nullptr, false);
    double p = ms_since(t1);
    if (data.is_discarded()) return 1;
    if (i >= 2) parse.push_back(p);
  }
  for (int i = 0; i < iterations + 5; ++i) {
    auto t3 = std::chrono::steady_clock::now();
    {
      qm::PageJson doc;
      if (!doc.parse(*text, after)) {
        std::fprintf(stderr, "the page data did not parse in place\n");
        return 1;
      }
    }
    double f = ms_since(t3);
    if (i >= 5) fast_parse.push_back(f);
  }
  for (int i = 0; i < iterations + 5; ++i) {
    auto t2 = std::chrono::steady_clock::now();
    qm::ItemsPage items = qm::read_channel_tab(*app, page, ch.id, "videos");
    double w = ms_since(t2);
    videos = items.videos.size();
    if (videos != 30) {
      std::fprintf(stderr, "the page did not read as expected (%zu videos)\n", videos);
      return 1;
    }
    if (i >= 5) whole.push_back(w);
  }
  // For comparison: the same extraction with the pattern engine instead of the plain scan.
  std::vector<double> by_pattern;
  for (int i = 0; i < std::min(iterations, 10); ++i) {
    auto t0 = std::chrono::steady_clock::now();
    re2::StringPiece capture;
    bool found = re2::RE2::PartialMatch(page, qm::feed_patterns().initial_data, &capture);
    by_pattern.push_back(ms_since(t0));
    if (!found || capture.size() != data_bytes) {
      std::fprintf(stderr, "the pattern found other page data (%zu bytes)\n", capture.size());
      return 1;
    }
  }
  std::printf("tab page: %zu bytes, page data %zu bytes, %d runs\n", page.size(), data_bytes, iterations);
  std::printf("  (the same extraction with the regular expression: %.3f ms)\n", median(by_pattern));
  std::printf("  extract %.3f ms, parse %.3f ms with nlohmann, %.3f ms in place with simdjson (median)\n",
              median(extract), median(parse), median(fast_parse));
  std::printf("  whole read (version, extract, parse, tab check, chips, %zu videos mapped): %.3f ms (median)\n", videos,
              median(whole));

  // youtubei.js on the same page, for the ratio.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto tool = exe.parent_path().parent_path() / "tests" / "fake_youtube";
  std::string script = std::string(QM_SOURCE_DIR) + "/bench/tab_page_youtubei.mjs";
  if (ec || !std::filesystem::exists(tool) || !std::filesystem::exists(script)) {
    std::printf("  (fake_youtube or the node script not found: no comparison)\n");
    return 0;
  }
  Theirs theirs;
  // Warm-up of both: the JIT's and the caches' first reads are not counted.
  if (!theirs.start(script, tool.string()) || theirs.time(300) < 0) {
    std::printf("  (node or youtubei.js not available: no comparison)\n");
    return 0;
  }
  auto ours_round = [&](int n) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      qm::ItemsPage items = qm::read_channel_tab(*app, page, ch.id, "videos");
      t.push_back(ms_since(t0));
      if (items.videos.size() != 30) return -1.0;
    }
    return median(t);
  };
  ours_round(300);
  std::vector<double> ours_ms, theirs_ms, ratios;
  for (int r = 0; r < rounds; ++r) {
    double a, b;
    if (r % 2 == 0) {
      a = ours_round(iterations);
      b = theirs.time(iterations);
    } else {
      b = theirs.time(iterations);
      a = ours_round(iterations);
    }
    if (a <= 0 || b <= 0) {
      std::fprintf(stderr, "round %d failed\n", r + 1);
      return 1;
    }
    ours_ms.push_back(a);
    theirs_ms.push_back(b);
    ratios.push_back(b / a);
    std::printf("  round %d: ours %.3f ms, youtubei.js %.3f ms, %.1fx\n", r + 1, a, b, b / a);
  }
  std::printf("pinned to processor %d: %s; load average before %s, after %s\n", cpu, pinned ? "yes" : "no",
              load_before.c_str(), load_average().c_str());
  std::printf("whole read, median of %d rounds of %d: ours %.3f ms, youtubei.js (extract, JSON.parse, parseResponse) %.3f ms\n",
              rounds, iterations, median(ours_ms), median(theirs_ms));
  std::printf("youtubei.js takes %.1fx as long (median of the rounds' ratios; lowest %.1fx, highest %.1fx)\n",
              median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
