// The session's reads against a loopback web host under a real display:
// webview_cookies with 300 stored cookies (time per call, and the longest the
// main loop was held meanwhile, seen as the delay of a task posted every 2 ms),
// then one scripted hidden page (lock to answer, median of 10 runs).
//   xvfb-run -a build/bench/bench_account_session [calls]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "account/page_script.h"
#include "account/session.h"
#include "fakes/fake_http.h"
#include "platform/app.h"

using Clock = std::chrono::steady_clock;

// The measuring blocks, so it runs on a worker thread started from setup, while run() keeps the
// main loop turning to serve both the session's reads and the posted probes. The worker ends the
// program through exit_app, after which run() returns and the thread is joined.
int main(int argc, char** argv) {
  int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  qm::fakes::FakeHttp web(8);
  std::string base = "http://www.yt.localhost:" + std::to_string(web.port());
  // The base address, data and config variables are set before init, so the code under test starts
  // on the loopback host and a throwaway profile.
  setenv("QM_YOUTUBE_WEB_BASE", base.c_str(), 1);
  std::string tmp = "/tmp/qm-bench-session-XXXXXX";
  if (!mkdtemp(tmp.data())) return 1;
  setenv("XDG_DATA_HOME", tmp.c_str(), 1);
  setenv("XDG_CONFIG_HOME", tmp.c_str(), 1);
  web.route("GET", "/", [](const qm::fakes::Request&) {
    qm::fakes::Response r;
    r.body = "<!doctype html><title>home</title><p>home";
    // Distinct names keep the cookies from replacing one another. Odd ones are domain cookies,
    // even ones host-only: i = 1 gives "C1=value-1; Domain=yt.localhost; Path=/; Max-Age=3600", i
    // = 2 the same shape without Domain.
    for (int i = 0; i < 300; ++i)
      r.headers.emplace("Set-Cookie", "C" + std::to_string(i) + "=value-" + std::to_string(i) +
                                          (i % 2 ? "; Domain=yt.localhost" : "") + "; Path=/; Max-Age=3600");
    return r;
  });
  std::string error;
  if (!qm::platform::init(&error)) {
    std::fprintf(stderr, "no display: %s\n", error.c_str());
    return 1;
  }
  std::thread worker;
  qm::platform::AppHandlers h;
  h.setup = [&]() -> std::optional<std::string> {
    qm::platform::WindowOptions o;
    o.label = "main";
    o.page = base + "/";
    o.visible = false;
    if (!qm::platform::create_window(o, &error)) return error;
    worker = std::thread([&] {
      // The page load stores the cookies in its own time, so poll until all 300 are there. After
      // 30 s the run goes on with fewer, and the printed count shows it.
      auto until = Clock::now() + std::chrono::seconds(30);
      std::size_t have = 0;
      while (Clock::now() < until && (have = qm::account::webview_cookies().size()) < 300)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::atomic<bool> stop{false};
      std::atomic<long long> worst{0};
      std::thread ticker([&] {
        while (!stop) {
          auto sent = Clock::now();
          // The posted task writes to this flag by reference, so the round must not end before the
          // task has run. That wait also keeps a single probe in flight.
          std::atomic<bool> ran{false};
          qm::platform::post_main([&] {
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
            long long w = worst.load();
            // A failed exchange reloads w, so the loop ends once us is stored or a value at least
            // as large is already there.
            while (us > w && !worst.compare_exchange_weak(w, us)) {
            }
            ran = true;
          });
          while (!ran) std::this_thread::sleep_for(std::chrono::microseconds(200));
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
      std::vector<double> ms;
      for (int i = 0; i < calls; ++i) {
        auto t0 = Clock::now();
        have = qm::account::webview_cookies().size();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      // Joined before worst is read, so the last probe is counted; the main loop must still be
      // running here, or that probe would never finish.
      stop = true;
      ticker.join();
      std::sort(ms.begin(), ms.end());
      // With 50 calls the indexes are 25 for the median and 47 for p95; calls is at least 1, so ms
      // is never empty.
      std::printf("webview_cookies, %zu cookies kept (300 stored), %d calls: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                  have, calls, ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
      std::printf("  longest main-loop delay meanwhile: %.2f ms\n", worst.load() / 1000.0);
      std::vector<double> runs;
      for (int i = 0; i < 10; ++i) {
        auto t0 = Clock::now();
        // The script answers at once with a constant, so the time is that of the machinery around
        // it. A run without an answer is reported but still counted in the figures.
        auto v = qm::account::run_page_script(
            "yt-account",
            [](const std::string& sentinel) {
              return "(function(){" + qm::account::shared_prefix(sentinel) + "start(async () => ({ok: true}), () => null);})();";
            },
            25);
        if (!v) std::printf("  run %d: no answer\n", i);
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::sort(runs.begin(), runs.end());
      std::printf("scripted hidden page, lock to answer (incl. the 400 ms start delay), 10 runs: median %.0f ms, "
                  "min %.0f ms, max %.0f ms\n", runs[runs.size() / 2], runs.front(), runs.back());
      std::fflush(stdout);
      qm::platform::exit_app(0);
    });
    return std::nullopt;
  };
  int code = qm::platform::run(std::move(h));
  // When setup fails the worker was never started, and joining it would throw.
  if (worker.joinable()) worker.join();
  std::string rm = "rm -rf '" + tmp + "'";
  (void)std::system(rm.c_str());
  return code;
}
