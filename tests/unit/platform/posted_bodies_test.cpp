#include <gtest/gtest.h>

#include "platform/posted_bodies.h"

using qm::platform::PostedBodies;
using namespace std::chrono_literals;

namespace {
const auto t0 = PostedBodies::Clock::time_point{} + 100s;
}

TEST(PostedBodies, OneBodyPerTokenForTheWindowItWasHandedTo) {
  PostedBodies p;
  std::string t = p.issue("main", 3, t0);
  ASSERT_EQ(t.size(), 32u);
  // Another window, a made-up token or no token at all is never read.
  EXPECT_FALSE(p.begin("pip", t, t0));
  EXPECT_FALSE(p.begin("main", "0123456789abcdef0123456789abcdef", t0));
  EXPECT_FALSE(p.begin("main", "", t0));
  // Before its body has arrived the token names nothing.
  EXPECT_FALSE(p.take("main", t, t0));
  ASSERT_EQ(p.begin("main", t, t0), std::optional<std::size_t>(3));
  // A second POST under the same token is refused while the first is read, and after.
  EXPECT_FALSE(p.begin("main", t, t0));
  EXPECT_TRUE(p.arrived(t, "abc", t0));
  EXPECT_FALSE(p.begin("main", t, t0));
  EXPECT_FALSE(p.take("pip", t, t0));
  EXPECT_EQ(p.take("main", t, t0), std::optional<std::string>("abc"));
  EXPECT_FALSE(p.take("main", t, t0));
  EXPECT_EQ(p.size(), 0u);
  // Each body gets a token of its own.
  EXPECT_NE(p.issue("main", 1, t0), p.issue("main", 1, t0));
}

TEST(PostedBodies, FailedReadsClosedWindowsAndOldTokensLetGo) {
  PostedBodies p;
  std::string failed = p.issue("main", 5, t0);
  ASSERT_TRUE(p.begin("main", failed, t0));
  p.failed(failed);
  EXPECT_FALSE(p.begin("main", failed, t0));
  EXPECT_FALSE(p.arrived(failed, "12345", t0));

  std::string closing = p.issue("pip", 1, t0);
  std::string reading = p.issue("pip", 1, t0);
  ASSERT_TRUE(p.begin("pip", reading, t0));
  std::string kept = p.issue("main", 1, t0);
  p.drop_window("pip");
  EXPECT_FALSE(p.begin("pip", closing, t0));
  EXPECT_FALSE(p.arrived(reading, "x", t0));
  EXPECT_TRUE(p.begin("main", kept, t0));

  std::string old = p.issue("main", 1, t0);
  EXPECT_FALSE(p.begin("main", old, t0 + PostedBodies::kLife + 1s));
  std::string unnamed = p.issue("main", 1, t0);
  ASSERT_TRUE(p.begin("main", unnamed, t0));
  ASSERT_TRUE(p.arrived(unnamed, "x", t0 + 30s));
  // A body's minute runs from its arrival.
  EXPECT_TRUE(p.take("main", unnamed, t0 + 80s));
}

TEST(PostedBodies, AWindowsNewTokenPushesOutOnlyThatWindowsOldest) {
  PostedBodies p;
  std::string other = p.issue("pip", 1, t0);
  std::vector<std::string> mine;
  for (std::size_t i = 0; i < PostedBodies::kPerWindow; ++i) {
    mine.push_back(p.issue("main", 1, t0 + std::chrono::seconds(i)));
    ASSERT_TRUE(p.begin("main", mine.back(), t0 + std::chrono::seconds(i)));
    ASSERT_TRUE(p.arrived(mine.back(), "m", t0 + std::chrono::seconds(i)));
  }
  std::string next = p.issue("main", 1, t0 + 10s);
  EXPECT_FALSE(p.take("main", mine[0], t0 + 10s));
  for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_TRUE(p.take("main", mine[i], t0 + 10s)) << i;
  EXPECT_TRUE(p.begin("pip", other, t0 + 10s));
  EXPECT_TRUE(p.begin("main", next, t0 + 10s));
}
