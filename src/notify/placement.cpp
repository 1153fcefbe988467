#include "notify/placement.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/monitors.h"

namespace qm {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();

int clamp32(std::int64_t v) { return static_cast<int>(v < kMin ? kMin : v > kMax ? kMax : v); }

}  // namespace

int to_pixels(double value) {
  if (std::isnan(value)) return 0;
  double r = std::round(value);
  if (r <= static_cast<double>(kMin)) return static_cast<int>(kMin);
  if (r >= static_cast<double>(kMax)) return static_cast<int>(kMax);
  return static_cast<int>(r);
}

std::optional<platform::Rect> toast_rect(const std::optional<ToastScreen>& screen, double height,
                                         std::string_view corner) {
  if (!screen) return std::nullopt;
  const double s = screen->scale;
  const int width = to_pixels(kToastWidth * s);
  const int tall = to_pixels(height * s);
  // Wide arithmetic: huge heights or odd work areas must not wrap around.
  std::int64_t dx = static_cast<std::int64_t>(screen->workarea.width) - width;
  std::int64_t dy = static_cast<std::int64_t>(screen->workarea.height) - tall;
  if (corner == "bottom-left" || corner == "top-left") dx = 0;
  if (corner == "top-center") dx /= 2;  // toward zero
  if (corner.substr(0, 3) == "top") dy = 0;
  platform::Rect r;
  r.x = clamp32(screen->workarea.x + dx);
  r.y = clamp32(screen->workarea.y + dy);
  r.width = width;
  r.height = tall;
  return r;
}

std::optional<ToastPoint> toast_position(const std::optional<ToastScreen>& screen, double height,
                                         std::string_view corner) {
  auto r = toast_rect(screen, height, corner);
  if (!r || !(screen->scale > 0)) return std::nullopt;
  return ToastPoint{r->x / screen->scale, r->y / screen->scale};
}

double clamp_toast_height(double height) {
  if (std::isnan(height)) return kToastMinHeight;
  if (height < kToastMinHeight) return kToastMinHeight;
  if (height > kToastMaxHeight) return kToastMaxHeight;
  return height;
}

std::optional<ToastScreen> primary_toast_screen() {
  auto m = platform::primary_monitor();
  if (!m) return std::nullopt;
  return ToastScreen{m->workarea, static_cast<double>(m->scale)};
}

}  // namespace qm
