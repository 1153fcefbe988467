/*
 * Follows the tokens under which a window posts a body. Issuing ties a token to a window and a
 * byte count; begin admits a part at an offset and answers how many bytes it may carry; arrived
 * adds them; take hands out the whole body once. Begin and arrived alternate until the announced
 * size is reached. A failed read, a closed window, age or too many newer tokens end a token early.
 */
#include <gtest/gtest.h>

#include "platform/posted_bodies.h"

using qm::platform::PostedBodies;
using namespace std::chrono_literals;

namespace {
// The tests pass the time into the calls themselves, so a token ages by adding seconds to this
// fixed start, without sleeping.
const auto t0 = PostedBodies::Clock::time_point{} + 100s;
}

TEST(PostedBodies, OneBodyPerTokenForTheWindowItWasHandedTo) {
  PostedBodies p;
  std::string t = p.issue("main", 3, t0);
  ASSERT_EQ(t.size(), 32u);
  // Another window, a made-up token or no token at all is never read.
  EXPECT_FALSE(p.begin("pip", t, 0, t0));
  // As long as a real token, so it is refused for being unknown and not for its length.
  EXPECT_FALSE(p.begin("main", "0123456789abcdef0123456789abcdef", 0, t0));
  EXPECT_FALSE(p.begin("main", "", 0, t0));
  // Before its body has arrived the token names nothing.
  EXPECT_FALSE(p.take("main", t, t0));
  ASSERT_EQ(p.begin("main", t, 0, t0), std::optional<std::size_t>(3));
  // A second POST under the same token is refused while the first is read, and after.
  EXPECT_FALSE(p.begin("main", t, 0, t0));
  EXPECT_TRUE(p.arrived(t, "abc", t0));
  EXPECT_FALSE(p.begin("main", t, 0, t0));
  EXPECT_FALSE(p.take("pip", t, t0));
  EXPECT_EQ(p.take("main", t, t0), std::optional<std::string>("abc"));
  // Taking removes the entry, so the same token answers nothing the second time and the count
  // falls to zero.
  EXPECT_FALSE(p.take("main", t, t0));
  EXPECT_EQ(p.size(), 0u);
  // Each body gets a token of its own.
  EXPECT_NE(p.issue("main", 1, t0), p.issue("main", 1, t0));
}

TEST(PostedBodies, FailedReadsClosedWindowsAndOldTokensLetGo) {
  PostedBodies p;
  std::string failed = p.issue("main", 5, t0);
  ASSERT_TRUE(p.begin("main", failed, 0, t0));
  // A failed read spends the token: the page can't retry under it, and bytes that still turn up
  // are refused.
  p.failed(failed);
  EXPECT_FALSE(p.begin("main", failed, 0, t0));
  EXPECT_FALSE(p.arrived(failed, "12345", t0));

  std::string closing = p.issue("pip", 1, t0);
  std::string reading = p.issue("pip", 1, t0);
  ASSERT_TRUE(p.begin("pip", reading, 0, t0));
  std::string kept = p.issue("main", 1, t0);
  // Closing a window drops both its unused token and the one whose part is still being read, so
  // the late arrival below finds nothing. The main window's token is untouched.
  p.drop_window("pip");
  EXPECT_FALSE(p.begin("pip", closing, 0, t0));
  EXPECT_FALSE(p.arrived(reading, "x", t0));
  EXPECT_TRUE(p.begin("main", kept, 0, t0));

  std::string old = p.issue("main", 1, t0);
  EXPECT_FALSE(p.begin("main", old, 0, t0 + PostedBodies::kLife + 1s));
  std::string unnamed = p.issue("main", 1, t0);
  ASSERT_TRUE(p.begin("main", unnamed, 0, t0));
  // Taken at 80 s, the body is 50 s past its arrival, though 80 s past its issue.
  ASSERT_TRUE(p.arrived(unnamed, "x", t0 + 30s));
  // A body's minute runs from its arrival.
  EXPECT_TRUE(p.take("main", unnamed, t0 + 80s));
}

TEST(PostedBodies, ABodyComesInPartsEachWhereTheLastEnded) {
  PostedBodies p;
  // Splits into three parts, at offsets 0, kPart and 2 * kPart, the last of 3 bytes.
  const std::size_t size = 2 * PostedBodies::kPart + 3;
  std::string t = p.issue("main", size, t0);
  const std::string a(PostedBodies::kPart, 'a'), b(PostedBodies::kPart, 'b');
  // A part may not start anywhere but where the body so far ends.
  EXPECT_FALSE(p.begin("main", t, 5, t0));
  ASSERT_EQ(p.begin("main", t, 0, t0), std::optional<std::size_t>(PostedBodies::kPart));
  // One part at a time.
  EXPECT_FALSE(p.begin("main", t, 0, t0));
  ASSERT_TRUE(p.arrived(t, a, t0));
  EXPECT_FALSE(p.take("main", t, t0)) << "not whole yet";
  EXPECT_FALSE(p.begin("main", t, 0, t0)) << "the first part again";
  EXPECT_FALSE(p.begin("pip", t, PostedBodies::kPart, t0));
  ASSERT_EQ(p.begin("main", t, PostedBodies::kPart, t0), std::optional<std::size_t>(PostedBodies::kPart));
  // The next part begins at 100 s: too late counted from the issue, but only 50 s after this
  // arrival.
  ASSERT_TRUE(p.arrived(t, b, t0 + 50s));
  // Each part gives the token its minute again; the last may carry only the rest.
  ASSERT_EQ(p.begin("main", t, 2 * PostedBodies::kPart, t0 + 100s), std::optional<std::size_t>(3));
  ASSERT_TRUE(p.arrived(t, "xyz", t0 + 100s));
  EXPECT_FALSE(p.begin("main", t, size, t0 + 100s)) << "a whole body takes no more";
  auto whole = p.take("main", t, t0 + 100s);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, a + b + "xyz");
}

// Begin succeeds in each case and arrived does the refusing, which also removes the entry. The
// second case fits its body of kPart + 10 bytes but is one byte over a single part.
TEST(PostedBodies, APartLongerThanAllowedOrEmptySpendsTheToken) {
  struct Case {
    const char* what;
    std::size_t size;
    std::string part;
  } cases[] = {
      {"longer than the body", 3, "abcd"},
      {"longer than a part", PostedBodies::kPart + 10, std::string(PostedBodies::kPart + 1, 'x')},
      {"empty while bytes are due", 3, ""},
  };
  for (const auto& c : cases) {
    PostedBodies p;
    std::string t = p.issue("main", c.size, t0);
    ASSERT_TRUE(p.begin("main", t, 0, t0)) << c.what;
    EXPECT_FALSE(p.arrived(t, c.part, t0)) << c.what;
    EXPECT_FALSE(p.begin("main", t, 0, t0)) << c.what;
    EXPECT_FALSE(p.take("main", t, t0)) << c.what;
    EXPECT_EQ(p.size(), 0u) << c.what;
  }
  PostedBodies p;
  std::string empty = p.issue("main", 0, t0);
  // An announced size of zero is valid: begin answers an optional holding 0, not an empty one, and
  // the empty part completes the body.
  ASSERT_EQ(p.begin("main", empty, 0, t0), std::optional<std::size_t>(0));
  ASSERT_TRUE(p.arrived(empty, "", t0));
  EXPECT_EQ(p.take("main", empty, t0), std::optional<std::string>(""));
}

// Bodies that are whole but not yet taken count towards the window's share too, so the oldest is
// lost when one more token is issued. The pip token was issued no later than any of them and still
// survives, since age is compared within one window only.
TEST(PostedBodies, AWindowsNewTokenPushesOutOnlyThatWindowsOldest) {
  PostedBodies p;
  std::string other = p.issue("pip", 1, t0);
  std::vector<std::string> mine;
  for (std::size_t i = 0; i < PostedBodies::kPerWindow; ++i) {
    mine.push_back(p.issue("main", 1, t0 + std::chrono::seconds(i)));
    ASSERT_TRUE(p.begin("main", mine.back(), 0, t0 + std::chrono::seconds(i)));
    ASSERT_TRUE(p.arrived(mine.back(), "m", t0 + std::chrono::seconds(i)));
  }
  std::string next = p.issue("main", 1, t0 + 10s);
  EXPECT_FALSE(p.take("main", mine[0], t0 + 10s));
  for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_TRUE(p.take("main", mine[i], t0 + 10s)) << i;
  EXPECT_TRUE(p.begin("pip", other, 0, t0 + 10s));
  EXPECT_TRUE(p.begin("main", next, 0, t0 + 10s));
}
