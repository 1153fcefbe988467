// One channel tab page of the real site's size (about 1 MB, page data of
// about 540 KB nested 35 levels deep), read the way scrape_channel_tab reads
// it: find the page data, parse it, then the whole read (client version,
// tab check, sort chips, grid mapped to videos).
//
//   cmake --build build -j8 --target bench_tab_page_parse fake_youtube && build/bench/bench_tab_page_parse [iterations]
//
// Build with the default (optimised) build type for meaningful figures. When
// node and youtubei.js are installed it then runs bench/tab_page_youtubei.mjs
// on the same page and prints the ratio of the two totals.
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

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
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
  std::string line = run("cd '" + std::string(QM_SOURCE_DIR) + "' && node '" + script + "' '" + tool.string() + "' " +
                         std::to_string(iterations) + " --json 2>/dev/null");
  auto js = nlohmann::json::parse(line, nullptr, false);
  if (!js.is_object() || !js.contains("total_ms")) {
    std::printf("  (node or youtubei.js not available: no comparison)\n");
    return 0;
  }
  double theirs = js["total_ms"].get<double>();
  std::printf("youtubei.js (extract, JSON.parse, parseResponse): %.3f ms (median)\n", theirs);
  std::printf("ratio ours / youtubei.js: %.2f (youtubei.js takes %.1fx as long)\n", median(whole) / theirs,
              theirs / median(whole));
  return 0;
}
