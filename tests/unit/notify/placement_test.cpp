#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "notify/placement.h"

namespace qm {
namespace {

using platform::Rect;

void expect_rect(const std::optional<Rect>& got, Rect want, const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what;
  EXPECT_EQ(got->x, want.x) << what;
  EXPECT_EQ(got->y, want.y) << what;
  EXPECT_EQ(got->width, want.width) << what;
  EXPECT_EQ(got->height, want.height) << what;
}

TEST(ToastRect, EachCornerOnAPlainScreen) {
  // 1920x1040 work area (a 40 px panel below), scale 1, 150 px high.
  const ToastScreen screen{{0, 0, 1920, 1040}, 1};
  struct Row {
    const char* corner;
    int x, y;
  } rows[] = {
      {"bottom-right", 1528, 890}, {"bottom-left", 0, 890}, {"top-left", 0, 0},
      {"top-right", 1528, 0},      {"top-center", 764, 0},
      // Anything else: the lower right, or the upper right when it begins with "top".
      {"", 1528, 890},             {"topx", 1528, 0},       {"top-middle", 1528, 0},
      {"left", 1528, 890},         {"Top-left", 1528, 890}, {"bottom-center", 1528, 890},
  };
  for (const Row& r : rows) expect_rect(toast_rect(screen, 150, r.corner), {r.x, r.y, 392, 150}, r.corner);
}

TEST(ToastRect, ScalesWidthAndHeightAndRounds) {
  struct Row {
    double scale;
    double height;
    Rect want;
  } rows[] = {
      {1, 150, {2000 - 392, 1200 - 150, 392, 150}},
      {1.5, 150, {2000 - 588, 1200 - 225, 588, 225}},
      {2, 150, {2000 - 784, 1200 - 300, 784, 300}},
      {1.5, 101, {2000 - 588, 1200 - 152, 588, 152}},  // 151.5 rounds up
      {1, 40.4, {2000 - 392, 1200 - 40, 392, 40}},
  };
  for (const Row& r : rows)
    expect_rect(toast_rect(ToastScreen{{0, 0, 2000, 1200}, r.scale}, r.height, "bottom-right"), r.want,
                "scale " + std::to_string(r.scale) + " height " + std::to_string(r.height));
}

TEST(ToastRect, TopCenterHalvesTheRoomTowardZero) {
  expect_rect(toast_rect(ToastScreen{{0, 0, 1365, 768}, 1}, 150, "top-center"), {486, 0, 392, 150}, "1365 wide");
  // A work area narrower than the window: the window is as wide as the work area, and inside it.
  expect_rect(toast_rect(ToastScreen{{0, 0, 300, 768}, 1}, 150, "top-center"), {0, 0, 300, 150}, "300 wide");
}

// At every scale, on every screen, in every corner: no larger than the work area and inside it,
// in physical pixels and as the window is placed in logical ones.
TEST(ToastRect, StaysInsideTheWorkAreaAtEveryScale) {
  const Rect areas[] = {{0, 0, 1024, 768},  {0, 0, 1024, 740}, {0, 28, 1024, 740}, {64, 30, 800, 600},
                        {0, 0, 320, 240},   {5, 7, 101, 53},   {0, 0, 1, 1},       {3840, 0, 2560, 1440},
                        {-1920, 0, 1920, 1080}};
  const char* corners[] = {"bottom-right", "bottom-left", "top-left", "top-right", "top-center", "elsewhere"};
  for (const Rect& wa : areas) {
    for (double scale : {1.0, 1.5, 2.0, 3.0, 4.0}) {
      for (const char* corner : corners) {
        for (double height : {40.0, 150.0, 400.0, 900.0}) {
          const std::string what = std::to_string(wa.x) + "," + std::to_string(wa.y) + " " + std::to_string(wa.width) +
                                   "x" + std::to_string(wa.height) + " scale " + std::to_string(scale) + " " + corner +
                                   " " + std::to_string(height);
          const ToastScreen screen{wa, scale};
          auto r = toast_rect(screen, height, corner);
          ASSERT_TRUE(r) << what;
          EXPECT_LE(r->width, wa.width) << what;
          EXPECT_LE(r->height, wa.height) << what;
          EXPECT_GE(r->x, wa.x) << what;
          EXPECT_GE(r->y, wa.y) << what;
          EXPECT_LE(r->x + r->width, wa.x + wa.width) << what;
          EXPECT_LE(r->y + r->height, wa.y + wa.height) << what;
          auto l = toast_logical(screen, height, corner);
          ASSERT_TRUE(l) << what;
          // Whole logical pixels, times the scale, still inside the physical work area.
          EXPECT_GE(l->x * scale, wa.x) << what;
          EXPECT_GE(l->y * scale, wa.y) << what;
          EXPECT_LE((l->x + l->width) * scale, wa.x + wa.width) << what;
          EXPECT_LE((l->y + l->height) * scale, wa.y + wa.height) << what;
          EXPECT_GE(l->width, 0) << what;
          EXPECT_GE(l->height, 0) << what;
        }
      }
    }
  }
  // At scale 3 on 1024x768: the whole width and 256 logical pixels of height at most.
  expect_rect(toast_rect(ToastScreen{{0, 0, 1024, 768}, 3}, 900, "bottom-right"), {0, 0, 1024, 768}, "scale 3");
  expect_rect(toast_logical(ToastScreen{{0, 0, 1024, 768}, 3}, 900, "bottom-right"), {0, 0, 341, 256},
              "scale 3, logical");
  expect_rect(toast_logical(ToastScreen{{0, 0, 1024, 768}, 3}, 40, "top-left"), {0, 0, 341, 40}, "scale 3, short");
}

TEST(ToastRect, OffsetWorkAreasKeepTheirOrigin) {
  // A 64 px panel on the left and a 30 px bar on top of a 1920x1080 screen.
  const ToastScreen screen{{64, 30, 1856, 1050}, 1};
  struct Row {
    const char* corner;
    int x, y;
  } rows[] = {
      {"bottom-right", 64 + 1856 - 392, 30 + 1050 - 120},
      {"bottom-left", 64, 30 + 1050 - 120},
      {"top-left", 64, 30},
      {"top-center", 64 + (1856 - 392) / 2, 30},
  };
  for (const Row& r : rows) expect_rect(toast_rect(screen, 120, r.corner), {r.x, r.y, 392, 120}, r.corner);
  // A second monitor to the right at scale 2.
  expect_rect(toast_rect(ToastScreen{{3840, 0, 2560, 1440}, 2}, 100, "bottom-left"), {3840, 1240, 784, 200},
              "right monitor");
}

TEST(ToastRect, HugeAndUnreadableValuesClampInsteadOfWrapping) {
  const int kMax = std::numeric_limits<int>::max();
  const int kMin = std::numeric_limits<int>::min();
  const ToastScreen screen{{0, 0, 1920, 1080}, 1};
  auto huge = toast_rect(screen, 1e12, "bottom-right");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->height, 1080);
  EXPECT_EQ(huge->y, 0);
  auto neg = toast_rect(screen, -1e12, "bottom-right");
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->height, 0);
  EXPECT_EQ(neg->y, 1080);
  auto nan = toast_rect(screen, std::nan(""), "top-left");
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->height, 0);
  // A work area far out: the sum is clamped, not wrapped.
  auto far = toast_rect(ToastScreen{{kMax - 10, kMax - 10, 1920, 1080}, 1}, 150, "bottom-right");
  ASSERT_TRUE(far);
  EXPECT_EQ(far->x, kMax);
  EXPECT_EQ(far->y, kMax);
  EXPECT_EQ(kMin, to_pixels(-1e300));
  EXPECT_EQ(to_pixels(2.5), 3);
  EXPECT_EQ(to_pixels(-2.5), -3);
  EXPECT_EQ(to_pixels(std::numeric_limits<double>::infinity()), kMax);
}

TEST(ToastRect, NoDisplayNoRectangleAndNoPosition) {
  EXPECT_FALSE(toast_rect(std::nullopt, 150, "bottom-right"));
  EXPECT_FALSE(toast_logical(std::nullopt, 150, "top-left"));
  EXPECT_FALSE(toast_logical_rect(ToastScreen{{0, 0, 100, 100}, 0}, {0, 0, 10, 10}));
}

TEST(ToastLogical, IsTheRectangleInWholeLogicalPixels) {
  expect_rect(toast_logical(ToastScreen{{0, 0, 3840, 2160}, 2}, 150, "bottom-right"),
              {(3840 - 784) / 2, (2160 - 300) / 2, 392, 150}, "scale 2");
  // 388 / 1.5 = 258.67 rounds to 259; 259 + 392 = 651 logical, 976.5 physical, inside 1365.
  expect_rect(toast_logical(ToastScreen{{0, 0, 1365, 768}, 1.5}, 150, "top-center"), {259, 0, 392, 150},
              "scale 1.5");
  // A right edge that is no whole logical pixel: the window ends on the last whole one inside.
  expect_rect(toast_logical(ToastScreen{{0, 0, 1025, 769}, 2}, 150, "bottom-right"), {512 - 392, 384 - 150, 392, 150},
              "odd work area at scale 2");
}

TEST(ToastSize, ClampsTheAskedHeight) {
  struct Row {
    double in, out;
  } rows[] = {{20, 40}, {40, 40}, {39.9, 40}, {150, 150}, {900, 900}, {900.5, 900}, {1000, 900}, {-5, 40}};
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(clamp_toast_height(r.in), r.out) << r.in;
}

}  // namespace
}  // namespace qm
