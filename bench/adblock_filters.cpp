// Converts and compiles about 100,000 generated network rules of the package's
// shapes, as turning Block ads on does: conversion time, compile time per list
// and in all, WebKit rules, compiled size on disk, and the load time at start.
//   build/bench/bench_adblock_filters [rules]
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "adblock/adblock.h"
#include "platform/content_filters.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Turns a callback-style step into a blocking call by running a main loop until the callback quits
// it. The callback has to arrive while the loop runs: a quit before g_main_loop_run is lost and
// the wait would never end. It writes to locals by reference, which stay valid because this call
// does not return before it. An empty result means success.
std::optional<std::string> wait_for(const std::function<void(qm::platform::FilterDone)>& step) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<std::string> result;
  step([&](std::optional<std::string> e) {
    result = e;
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  json set = json::array();
  for (int i = 0; i < n; ++i) {
    std::string d = "host" + std::to_string(i) + ".example";
    // A few of the package's shapes WebKit has no form for, so the skipped count has reasons.
    if (i % 97 == 96) {
      set.push_back({{"id", i}, {"action", {{"type", "redirect"}, {"redirect", {{"extensionPath", "/x.js"}}}}}, {"condition", {{"urlFilter", "||" + d + "/r^"}}}});
      continue;
    }
    // Regular expressions with an alternation: i = 88, 177 and so on.
    if (i % 89 == 88) {
      set.push_back({{"id", i}, {"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "^https?://" + d + "/(a|b)"}}}});
      continue;
    }
    // The remaining indexes are spread over seven shapes by i % 7; each has its own host or
    // number, so no two rules are alike.
    switch (i % 7) {
      case 0: set.push_back({{"id", i}, {"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "||" + d + "^"}}}}); break;
      case 1: set.push_back({{"id", i}, {"action", {{"type", "block"}}}, {"condition", {{"requestDomains", {d}}, {"domainType", "thirdParty"}}}}); break;
      case 2: set.push_back({{"id", i}, {"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "/ad" + std::to_string(i) + "/*.js|"}, {"resourceTypes", {"script"}}}}}); break;
      case 3: set.push_back({{"id", i}, {"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "pixel" + std::to_string(i)}, {"initiatorDomains", {d}}}}}); break;
      case 4: set.push_back({{"id", i}, {"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "||" + d + "^"}, {"domainType", "thirdParty"}}}}); break;
      case 5: set.push_back({{"id", i}, {"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "^https?://[\\w.-]+\\." + d + "/\\d+/ad"}}}}); break;
      // Reached when i % 7 is 6. Of these, i = 6, 356, 706 and so on (every 350th) are allow rules
      // and the others, such as 13, block; both kinds carry priority 2.
      default: set.push_back({{"id", i}, {"priority", 2}, {"action", {{"type", i % 50 == 6 ? "allow" : "block"}}}, {"condition", {{"urlFilter", "||" + d + "/ok^"}}}}); break;
    }
  }
  auto t = Clock::now();
  auto c = qm::adblock::convert_rules({set});
  double convert = ms_since(t);
  std::printf("declarative rules %d: %s; converted in %.0f ms\n", n, c.summary().c_str(), convert);
  char tmpl[] = "/tmp/qm-bench-filters-XXXXXX";
  fs::path store = mkdtemp(tmpl);
  double total = 0;
  for (std::size_t i = 0; i < c.lists.size(); ++i) {
    // Serialized before the clock starts, so the figure covers the compile alone.
    std::string text = c.lists[i].dump();
    auto t0 = Clock::now();
    // The name "l0", "l1" and so on is the key under which the list is loaded again below, so both
    // loops must build it the same way. text may be passed from this scope because wait_for blocks
    // until the compile has answered.
    auto e = wait_for([&](qm::platform::FilterDone done) { qm::platform::filter_compile(store, "l" + std::to_string(i), text, done); });
    double ms = ms_since(t0);
    total += ms;
    // A failed list is printed and the loop carries on; its time still counts in the total.
    std::printf("list %zu: %zu rules, compiled in %.0f ms%s\n", i, c.lists[i].size(), ms, e ? (" FAILED: " + *e).c_str() : "");
  }
  std::uintmax_t bytes = 0;
  for (const auto& f : fs::recursive_directory_iterator(store))
    if (f.is_regular_file()) bytes += f.file_size();
  std::printf("compiled in all %.0f ms, %.1f MB on disk\n", total, bytes / 1e6);
  // Loads run one after another in the process that has just compiled them, so this is the sum
  // over the lists, not the time of a fresh start.
  auto t1 = Clock::now();
  for (std::size_t i = 0; i < c.lists.size(); ++i)
    wait_for([&](qm::platform::FilterDone done) { qm::platform::filter_load(store, "l" + std::to_string(i), done); });
  std::printf("loaded from the store at start in %.1f ms\n", ms_since(t1));
  fs::remove_all(store);
  return 0;
}
