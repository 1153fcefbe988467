/*
 * Places the card window in two steps: toast_rect fits it into the work area in physical pixels,
 * then toast_logical_rect converts the result to whole logical pixels without letting rounding
 * push it over an edge. toast_logical chains the two. No state is kept between calls, and a
 * missing screen passes through as an empty result.
 */
#include "notify/placement.h"

#include <algorithm>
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

// The range tests come before the cast because casting a double that does not fit an int is
// undefined. Halves round away from zero: 120.5 gives 121.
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
  // Never larger than the work area, so the corner it sits in lies inside the work area at
  // every scale (392 logical pixels at scale 3 are wider than a 1024 px screen).
  const int width = std::clamp(to_pixels(kToastWidth * s), 0, std::max(0, screen->workarea.width));
  // std::clamp needs ordered bounds, so a negative work area size counts as 0.
  const int tall = std::clamp(to_pixels(height * s), 0, std::max(0, screen->workarea.height));
  // Wide arithmetic: odd work areas must not wrap around.
  std::int64_t dx = static_cast<std::int64_t>(screen->workarea.width) - width;
  std::int64_t dy = static_cast<std::int64_t>(screen->workarea.height) - tall;
  // Here dx and dy are the whole free space, which means bottom right. A 1920 px wide work area at
  // scale 1 leaves dx = 1528; top-center halves it to 764.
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

std::optional<platform::Rect> toast_logical_rect(const ToastScreen& screen, const platform::Rect& physical) {
  const double s = screen.scale;
  // This form turns away NaN as well as 0 and negative scales.
  if (!(s > 0)) return std::nullopt;
  const platform::Rect& wa = screen.workarea;
  // The work area's logical bounds, rounded inward.
  const std::int64_t left = static_cast<std::int64_t>(std::ceil(wa.x / s));
  const std::int64_t top = static_cast<std::int64_t>(std::ceil(wa.y / s));
  const std::int64_t right = static_cast<std::int64_t>(std::floor((static_cast<double>(wa.x) + wa.width) / s));
  const std::int64_t bottom = static_cast<std::int64_t>(std::floor((static_cast<double>(wa.y) + wa.height) / s));
  const std::int64_t w =
      std::clamp<std::int64_t>(to_pixels(physical.width / s), 0, std::max<std::int64_t>(0, right - left));
  const std::int64_t h =
      std::clamp<std::int64_t>(to_pixels(physical.height / s), 0, std::max<std::int64_t>(0, bottom - top));
  // Rounding alone could cross the edge: at scale 2, a work area from 0 to 1025 has right = 512. A
  // toast at 241 gives 120.5, rounded to 121, and would end at 513 with its width of 392, so x
  // becomes 120.
  const std::int64_t x = std::clamp<std::int64_t>(to_pixels(physical.x / s), left, std::max(left, right - w));
  const std::int64_t y = std::clamp<std::int64_t>(to_pixels(physical.y / s), top, std::max(top, bottom - h));
  return platform::Rect{clamp32(x), clamp32(y), clamp32(w), clamp32(h)};
}

std::optional<platform::Rect> toast_logical(const std::optional<ToastScreen>& screen, double height,
                                           std::string_view corner) {
  auto r = toast_rect(screen, height, corner);
  if (!r) return std::nullopt;
  return toast_logical_rect(*screen, *r);
}

double clamp_toast_height(double height) {
  // NaN fails both comparisons below and would be returned unchanged.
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
