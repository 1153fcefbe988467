/*
 * Works out the pop-out's rectangles: bounds an asked-for size, picks a monitor and pushes the
 * window into its work area, and reshapes a proposed rectangle while the aspect lock is on.
 * Monitors are brought down to logical pixels before they are compared with the window. The shared
 * state is two atomics: take_drag_ratio reads the lock and stores the ratio as a resize starts,
 * and later steps pass that ratio to locked_drag_rect, which applies the least size and then
 * aspect_rect.
 */
#include "player/pip.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "player/pixels.h"

namespace qm {

std::atomic<bool> pip_aspect_lock{false};
std::atomic<double> pip_drag_ratio{0.0};

namespace {

// std::round rounds halves away from zero.
std::int32_t round32(double v) { return saturate(std::round(v)); }

std::int64_t overlap(const platform::Rect& a, const platform::Rect& b) {
  std::int64_t w = std::min<std::int64_t>(std::int64_t(a.x) + a.width, std::int64_t(b.x) + b.width) -
                   std::max<std::int64_t>(a.x, b.x);
  std::int64_t h = std::min<std::int64_t>(std::int64_t(a.y) + a.height, std::int64_t(b.y) + b.height) -
                   std::max<std::int64_t>(a.y, b.y);
  // Both extents must be positive: for rectangles apart on both axes, two negative extents would
  // multiply into a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

platform::Rect logical(const platform::Rect& r, int scale) {
  // A scale below 1 counts as 1, so the divisions can't hit zero.
  int s = std::max(1, scale);
  return {r.x / s, r.y / s, r.width / s, r.height / s};
}

bool has(std::string_view edge, char c) { return edge.find(c) != std::string_view::npos; }

}  // namespace

int round_pixel(double v) { return round32(v); }

PipSize clamp_pip_size(double width, double height) {
  auto clamp = [](double v, int lo) {
    // std::clamp would let NaN through, and casting NaN to int is undefined; infinities simply end
    // at a bound.
    if (std::isnan(v)) return lo;
    return static_cast<int>(std::clamp<double>(std::round(v), lo, kPipMaxSide));
  };
  return {clamp(width, kPipMinWidth), clamp(height, kPipMinHeight)};
}

platform::Point inside_work_area(const platform::Rect& outer, const platform::Rect& wa) {
  auto fit = [](std::int64_t v, std::int64_t lo, std::int64_t hi_edge, std::int64_t size) {
    // The near edge is applied last, so it wins when the window is too big: size 1200 in 0..1000
    // at 50 gives min(50, -200) = -200, then 0.
    return static_cast<int>(std::max(lo, std::min(v, hi_edge - size)));
  };
  return {fit(outer.x, wa.x, std::int64_t(wa.x) + wa.width, outer.width),
          fit(outer.y, wa.y, std::int64_t(wa.y) + wa.height, outer.height)};
}

std::optional<platform::Point> keep_inside_work_area(const std::vector<platform::MonitorInfo>& monitors,
                                                     const platform::Rect& outer) {
  const platform::MonitorInfo* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& m : monitors) {
    std::int64_t a = overlap(outer, logical(m.geometry, m.scale));
    // Strictly greater: a monitor that isn't touched can't be chosen, and on a tie the earlier one
    // stays.
    if (a > best_area) {
      best_area = a;
      best = &m;
    }
  }
  if (!best) {
    // Off every monitor: the one nearest its centre.
    double cx = outer.x + outer.width / 2.0, cy = outer.y + outer.height / 2.0, best_d = 0;
    for (const auto& m : monitors) {
      platform::Rect g = logical(m.geometry, m.scale);
      // Zero while the centre lies within the monitor's span on this axis; squared distances are
      // enough for comparing.
      double dx = std::max({0.0, g.x - cx, cx - (g.x + g.width)});
      double dy = std::max({0.0, g.y - cy, cy - (g.y + g.height)});
      double d = dx * dx + dy * dy;
      if (!best || d < best_d) {
        best = &m;
        best_d = d;
      }
    }
  }
  if (!best) return std::nullopt;
  platform::Point p = inside_work_area(outer, logical(best->workarea, best->scale));
  if (p.x == outer.x && p.y == outer.y) return std::nullopt;
  return p;
}

EdgeRect aspect_rect(std::string_view edge, EdgeRect r, double ratio) {
  // Written as a negation so that NaN is turned away too.
  if (!(ratio > 0) || std::isinf(ratio)) return r;
  const double width = double(r.right) - r.left, height = double(r.bottom) - r.top;
  const bool w = has(edge, 'w'), e = has(edge, 'e'), n = has(edge, 'n'), s = has(edge, 's');
  const bool corner = (w || e) && (n || s);
  if (!corner && (w || e)) {
    r.bottom = saturate(double(r.top) + std::round(width / ratio));
  } else if (!corner && (n || s)) {
    r.right = saturate(double(r.left) + std::round(height * ratio));
  } else if (corner) {
    // With ratio 2, a proposed 300 by 200 gives max(300, 400) = 400, so the result is 400 by 200.
    double by_height = height * ratio;
    double big = std::isnan(by_height) ? width : std::max(width, by_height);
    double nw = std::round(big), nh = std::round(big / ratio);
    if (w) r.left = saturate(double(r.right) - nw);
    else r.right = saturate(double(r.left) + nw);
    if (n) r.top = saturate(double(r.bottom) - nh);
    else r.bottom = saturate(double(r.top) + nh);
  }
  return r;
}

platform::Rect locked_drag_rect(std::string_view edge, const platform::Rect& p, double ratio) {
  EdgeRect r{p.x, p.y, saturate(double(p.x) + p.width), saturate(double(p.y) + p.height)};
  // The least size first, so the rule never starts from a sliver.
  if (double(r.right) - r.left < kPipMinWidth) {
    // The edge across from the drag is the anchor: dragging "w" with left 250 and right 300 moves
    // left to 100.
    if (has(edge, 'w')) r.left = saturate(double(r.right) - kPipMinWidth);
    else r.right = saturate(double(r.left) + kPipMinWidth);
  }
  if (double(r.bottom) - r.top < kPipMinHeight) {
    if (has(edge, 'n')) r.top = saturate(double(r.bottom) - kPipMinHeight);
    else r.bottom = saturate(double(r.top) + kPipMinHeight);
  }
  r = aspect_rect(edge, r, ratio);
  return {r.left, r.top, saturate(double(r.right) - r.left), saturate(double(r.bottom) - r.top)};
}

double take_drag_ratio(const platform::Rect& outer) {
  double ratio = 0;
  if (pip_aspect_lock.load() && outer.height > 0 && outer.width > 0) ratio = double(outer.width) / outer.height;
  // Zero is stored as well, so a ratio from an earlier drag doesn't linger.
  pip_drag_ratio.store(ratio);
  return ratio;
}

}  // namespace qm
