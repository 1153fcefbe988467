// parse_comments_page on a page of 20 threads in YouTube's newer shape (the
// fake's fixture, each thread with its entity and toolbar payloads), and the
// first page's section reader on the watch answer.
//   build/bench/bench_comments_page [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "comments/comments.h"
#include "fakes/fake_account.h"

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  nlohmann::json page = qm::fakes::fake_comments_answer("cm-top-0");
  nlohmann::json watch = qm::fakes::fake_watch_answer(qm::fakes::FakeAccount::kCommentsVideo);
  std::string text = page.dump();
  auto time = [&](auto&& fn) {
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      fn();
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return std::pair{us[us.size() / 2], us[us.size() * 99 / 100]};
  };
  std::size_t seen = 0;
  auto [p50, p99] = time([&] { seen += qm::comments::parse_comments_page(page).comments.size(); });
  auto [t50, t99] = time([&] { seen += qm::comments::parse_comments_page(nlohmann::json::parse(text)).comments.size(); });
  auto [f50, f99] = time([&] { seen += qm::comments::first_comments_page(watch).top ? 1 : 0; });
  std::printf("parse_comments_page, 20 threads (%zu bytes of JSON), %d rounds\n", text.size(), rounds);
  std::printf("  parsed document:      p50 %.1f us  p99 %.1f us\n", p50, p99);
  std::printf("  text to page:         p50 %.1f us  p99 %.1f us\n", t50, t99);
  std::printf("first_comments_page:    p50 %.1f us  p99 %.1f us\n", f50, f99);
  return seen ? 0 : 1;
}
