/*
 * Checks the conversion of a grip's top and bottom into whole pixel rows, and the command that
 * feeds it. The first test calls the conversion directly with a table of values. The others build
 * a dispatcher whose hooks write into a shared record, send it one invocation and compare both the
 * answer and the record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/dispatcher.h"
#include "player/grip_hole.h"

namespace {

using qm::GripRows;
using qm::grip_rows;

TEST(GripHole, RowsAreScaledOutwardAndHeldInside32Bits) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The two ends round apart: 10.1 for both at scale 2.0 is 20.2 twice, which gives 20 and 21, so
  // even an empty span covers one row.
  struct Case {
    double top, bottom, scale;
    std::int32_t want_top, want_bottom;
  } cases[] = {
      {100, 200, 1.0, 100, 200},
      {100.5, 200.2, 1.0, 100, 201},     // the hole never shrinks: top down, bottom up
      {101, 141, 1.5, 151, 212},         // 151.5 → 151, 211.5 → 212
      {10.1, 10.1, 2.0, 20, 21},
      {0, 0, 1.5, 0, 0},                 // no handle
      {-3.5, 4, 1.0, -4, 4},
      {1e12, 2e12, 1.5, kMax, kMax},     // overflow saturates
      {-1e12, 5, 1.0, kMin, 5},
      {nan, nan, 1.5, 0, 0},
      {inf, -inf, 1.0, kMax, kMin},
      {100, 200, 0.0, 100, 200},         // an unreadable scale counts as 1
      {100, 200, nan, 100, 200},
  };
  for (const auto& c : cases) {
    GripRows r = grip_rows(c.top, c.bottom, c.scale);
    EXPECT_EQ(r.top, c.want_top) << c.top << " x " << c.scale;
    EXPECT_EQ(r.bottom, c.want_bottom) << c.bottom << " x " << c.scale;
  }
}

struct Seen {
  int stores = 0;
  int refreshes = 0;
  GripRows rows;
  std::string scaled_for;
};

// The hooks keep a reference to the record, so it must outlive the returned dispatcher; the tests
// declare it first.
qm::Dispatcher table(Seen& seen, double scale) {
  qm::Dispatcher d;
  qm::register_grip_hole_command(d, qm::GripHoleHooks{
      [&seen, scale](const std::string& w) { seen.scaled_for = w; return scale; },
      [&seen](GripRows r) { seen.rows = r; ++seen.stores; },
      [&seen] { ++seen.refreshes; }});
  return d;
}

// The answer callback writes to a local by reference, so it has to run before this returns. Bad
// arguments still count as dispatched and show up as a false result.
bool run(qm::Dispatcher& d, const std::string& window, qm::json args, qm::ojson* out = nullptr) {
  bool ok = false;
  qm::Invocation inv;
  inv.command = "grip_hole";
  inv.args = std::move(args);
  inv.window = window;
  inv.respond = [&](bool good, qm::ojson v) {
    ok = good;
    if (out) *out = std::move(v);
  };
  EXPECT_TRUE(d.dispatch(std::move(inv)));
  return ok;
}

TEST(GripHole, MainWindowStoresTheScaledRowsThenRefreshesTheFrame) {
  Seen seen;
  auto d = table(seen, 1.5);
  qm::ojson answer;
  ASSERT_TRUE(run(d, "main", {{"top", 101}, {"bottom", 141}}, &answer));
  EXPECT_TRUE(answer.is_null());
  EXPECT_EQ(seen.scaled_for, "main");
  EXPECT_EQ(seen.stores, 1);
  EXPECT_EQ(seen.refreshes, 1);
  EXPECT_EQ(seen.rows.top, 151);
  EXPECT_EQ(seen.rows.bottom, 212);
}

TEST(GripHole, OtherWindowsAndBadArgumentsChangeNothing) {
  Seen seen;
  auto d = table(seen, 2.0);
  qm::ojson answer;
  // Another window gets a successful null answer, while text in place of a number gets a failure;
  // neither reaches the store or refresh hook.
  ASSERT_TRUE(run(d, "pip", {{"top", 10}, {"bottom", 50}}, &answer));
  EXPECT_TRUE(answer.is_null());
  ASSERT_FALSE(run(d, "main", {{"top", "ten"}, {"bottom", 50}}, &answer));
  EXPECT_NE(answer.dump().find("invalid args"), std::string::npos) << answer.dump();
  EXPECT_EQ(seen.stores, 0);
  EXPECT_EQ(seen.refreshes, 0);
}

}  // namespace
