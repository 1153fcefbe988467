// The fake YouTube itself: it can be closed while its threads are still serving.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "fakes/fake_youtube.h"

namespace qm {
namespace {

// Under the sanitizer build this shows a route reading the fake's channels
// after they were freed; in any build it may crash the test program.
TEST(FakeYoutubeServer, ClosesWhileRequestsAreBeingServed) {
  for (int round = 0; round < 3; ++round) {
    fakes::FakePageOptions o;
    o.html_padding = 200000;
    auto yt = std::make_unique<fakes::FakeYoutube>(o, 16);
    std::vector<std::string> paths;
    for (int n = 0; n < 8; ++n) {
      auto ch = fakes::make_channel(300 + n, 40);
      yt->add_channel(ch);
      paths.push_back(fakes::FakeYoutube::tab_path(ch.id, "videos"));
    }
    int port = std::stoi(yt->base_url().substr(yt->base_url().rfind(':') + 1));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
      clients.emplace_back([&, t] {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(2);
        c.set_read_timeout(5);
        while (!stop) {
          auto r = c.Get(paths[t % paths.size()]);
          if (r && r->status == 200) ++answered;
        }
      });
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answered < 16 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    yt.reset();  // while the clients keep asking
    stop = true;
    for (auto& c : clients) c.join();
    EXPECT_GE(answered.load(), 16);
  }
}

}  // namespace
}  // namespace qm
