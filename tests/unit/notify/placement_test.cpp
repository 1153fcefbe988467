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
  // A work area narrower than the window: the room is negative and halves toward zero.
  expect_rect(toast_rect(ToastScreen{{0, 0, 300, 768}, 1}, 150, "top-center"), {-46, 0, 392, 150}, "300 wide");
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
  EXPECT_EQ(huge->height, kMax);
  EXPECT_EQ(huge->y, 1080 - static_cast<long long>(kMax));
  auto neg = toast_rect(screen, -1e12, "bottom-right");
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->height, kMin);
  EXPECT_EQ(neg->y, kMax);  // 1080 - INT_MIN is beyond the range
  auto nan = toast_rect(screen, std::nan(""), "top-left");
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->height, 0);
  // A work area far out: the sum is clamped, not wrapped.
  auto far = toast_rect(ToastScreen{{kMax - 10, kMax - 10, 1920, 1080}, 1}, 150, "bottom-right");
  ASSERT_TRUE(far);
  EXPECT_EQ(far->x, kMax);
  EXPECT_EQ(far->y, kMax);
  EXPECT_EQ(to_pixels(2.5), 3);
  EXPECT_EQ(to_pixels(-2.5), -3);
  EXPECT_EQ(to_pixels(std::numeric_limits<double>::infinity()), kMax);
}

TEST(ToastRect, NoDisplayNoRectangleAndNoPosition) {
  EXPECT_FALSE(toast_rect(std::nullopt, 150, "bottom-right"));
  EXPECT_FALSE(toast_position(std::nullopt, 150, "top-left"));
}

TEST(ToastPosition, IsTheRectangleInLogicalPixels) {
  auto p = toast_position(ToastScreen{{0, 0, 3840, 2160}, 2}, 150, "bottom-right");
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->x, (3840 - 784) / 2.0);
  EXPECT_DOUBLE_EQ(p->y, (2160 - 300) / 2.0);
  auto q = toast_position(ToastScreen{{0, 0, 1365, 768}, 1.5}, 150, "top-center");
  ASSERT_TRUE(q);
  EXPECT_DOUBLE_EQ(q->x, ((1365 - 588) / 2) / 1.5);  // 388 / 1.5
  EXPECT_DOUBLE_EQ(q->y, 0);
}

TEST(ToastSize, ClampsTheAskedHeight) {
  struct Row {
    double in, out;
  } rows[] = {{20, 40}, {40, 40}, {39.9, 40}, {150, 150}, {900, 900}, {900.5, 900}, {1000, 900}, {-5, 40}};
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(clamp_toast_height(r.in), r.out) << r.in;
}

}  // namespace
}  // namespace qm
