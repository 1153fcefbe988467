/*
 * Works out where the window can be grabbed for resizing and hands that to the platform layer as
 * hooks. For each layout query, state_of joins the platform's layout with the current atomics into
 * a FrameState, which frame_input_rects turns into pointer areas and frame_edge_at into an edge.
 * Both must describe the same shape, so both build on frame_metrics and grip_gap. resize_edge
 * holds the edge between the start and end hooks, which send the page its sizing events.
 */
#include "main/frame.h"

#include <algorithm>
#include <string>

#include "main/theme.h"
#include "platform/app.h"
#include "platform/frame_gtk.h"

namespace qm {

std::atomic<std::uint32_t> resize_edge{0};
std::atomic<std::int32_t> grip_hole_top{0};
std::atomic<std::int32_t> grip_hole_bottom{0};
std::atomic<bool> fullscreen_guard{false};

FrameMetrics frame_metrics(int dpi) {
  int d = dpi < 97 ? 96 : dpi;
  FrameMetrics m;
  // Multiplying before dividing keeps the fraction until the end: at 144 DPI the edge is 9, the
  // corner 24 and the grip 3; at 120 DPI the edge is 7.5, cut to 7.
  m.edge = 6 * d / 96;
  m.corner = 16 * d / 96;
  m.grip = std::max(2, 6 * d / 288);
  return m;
}

Edge border_zone(int x, int y, int w, int h, const FrameMetrics& m) {
  const int e = m.edge, c = m.corner;
  // Corners are tested before sides because their legs lie on the side strips. At 96 DPI the point
  // (10, 3) is top-left, while (10, 10) is on neither leg and falls through to none.
  if ((x < c && y < e) || (x < e && y < c)) return edge_top_left;
  if ((x >= w - e && y < c) || (x >= w - c && y < e)) return edge_top_right;
  if ((x < e && y >= h - c) || (x < c && y >= h - e)) return edge_bottom_left;
  if ((x >= w - c && y >= h - e) || (x >= w - e && y >= h - c)) return edge_bottom_right;
  if (x < e) return edge_left;
  if (x >= w - e) return edge_right;
  if (y < e) return edge_top;
  if (y >= h - e) return edge_bottom;
  return edge_none;
}

namespace {

// The band cut out of the right strip, or an empty rectangle when there is none.
PixelRect grip_gap(int w, int h, const FrameMetrics& m, std::int32_t top, std::int32_t bottom) {
  if (bottom <= top) return {};
  // Clamping can still leave top at or below bottom, as when the hole lies wholly within a
  // corner's height. Such a rectangle contains no point, and border_input_rects tests for it
  // again.
  return PixelRect{w - m.edge, std::max(m.corner, static_cast<int>(top)), w - m.grip,
                   std::min(static_cast<int>(bottom), h - m.corner)};
}

}  // namespace

bool in_border_region(int x, int y, int w, int h, const FrameMetrics& m, std::int32_t hole_top,
                      std::int32_t hole_bottom) {
  // border_zone has no bounds check and would call x = -1 a left edge, so frame_edge_at relies on
  // this test coming first.
  if (x < 0 || y < 0 || x >= w || y >= h) return false;
  const int e = m.edge, c = m.corner;
  const PixelRect parts[] = {
      {0, 0, w, e},         {0, h - e, w, h},     {0, 0, e, h},         {w - e, 0, w, h},
      {0, 0, c, c},         {w - c, 0, w, c},     {0, h - c, c, h},     {w - c, h - c, w, h},
  };
  bool in = std::any_of(std::begin(parts), std::end(parts), [&](const PixelRect& r) { return r.contains(x, y); });
  return in && !grip_gap(w, h, m, hole_top, hole_bottom).contains(x, y);
}

std::vector<PixelRect> border_input_rects(int w, int h, const FrameMetrics& m, std::int32_t hole_top,
                                          std::int32_t hole_bottom) {
  const int e = m.edge;
  std::vector<PixelRect> out;
  auto add = [&](PixelRect r) {
    // Clipping to the window and dropping empty results keeps very small windows from yielding
    // inverted rectangles.
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, w);
    r.bottom = std::min(r.bottom, h);
    if (r.right > r.left && r.bottom > r.top) out.push_back(r);
  };
  // Only the strips take the pointer: the corner squares beyond their L let clicks through.
  add({0, 0, w, e});
  add({0, h - e, w, h});
  // The side strips start and stop at the edge thickness, so they don't overlap the top and bottom
  // ones.
  add({0, e, e, h - e});
  PixelRect gap = grip_gap(w, h, m, hole_top, hole_bottom);
  // With a gap the right strip becomes three pieces: full width above, only the outer grip pixels
  // beside the hole, full width below.
  if (gap.right > gap.left && gap.bottom > gap.top) {
    add({w - e, e, w, gap.top});
    add({w - m.grip, gap.top, w, gap.bottom});
    add({w - e, gap.bottom, w, h - e});
  } else {
    add({w - e, e, w, h - e});
  }
  return out;
}

std::string_view edge_cursor(std::uint32_t edge) {
  switch (edge) {
    case edge_left:
    case edge_right:
      return "ew-resize";
    case edge_top:
    case edge_bottom:
      return "ns-resize";
    case edge_top_left:
    case edge_bottom_right:
      return "nwse-resize";
    case edge_top_right:
    case edge_bottom_left:
      return "nesw-resize";
    default:
      return "";
  }
}

std::vector<PixelRect> frame_input_rects(const FrameState& s) {
  if (s.maximized || s.fullscreen || s.guard) return {};
  return border_input_rects(s.width, s.height, frame_metrics(s.dpi), s.hole_top, s.hole_bottom);
}

Edge frame_edge_at(int x, int y, const FrameState& s) {
  // Maximized and full screen are not tested here; in those states frame_input_rects already
  // returns no area.
  if (s.guard) return edge_none;
  FrameMetrics m = frame_metrics(s.dpi);
  if (!in_border_region(x, y, s.width, s.height, m, s.hole_top, s.hole_bottom)) return edge_none;
  return border_zone(x, y, s.width, s.height, m);
}

namespace {

std::atomic<bool> frame_installed{false};

FrameState state_of(const platform::FrameLayout& l) {
  FrameState s;
  s.width = l.width;
  s.height = l.height;
  s.dpi = l.dpi;
  s.maximized = l.maximized;
  s.fullscreen = l.fullscreen;
  s.guard = fullscreen_guard.load();
  s.hole_top = grip_hole_top.load();
  s.hole_bottom = grip_hole_bottom.load();
  return s;
}

}  // namespace

void frame_main_window(platform::Window* main) {
  // Null is tested first, so a call without a window does not use up the one installation.
  if (!main || frame_installed.exchange(true)) return;
  platform::FrameHooks hooks;
  hooks.input_rects = [](const platform::FrameLayout& l) {
    std::vector<platform::Rect> out;
    // PixelRect holds right and bottom, the platform's Rect a width and height, hence the
    // subtraction.
    for (const PixelRect& r : frame_input_rects(state_of(l)))
      out.push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
    return out;
  };
  hooks.edge_at = [](int x, int y, const platform::FrameLayout& l) -> unsigned {
    return frame_edge_at(x, y, state_of(l));
  };
  hooks.cursor_name = [](unsigned edge) { return std::string(edge_cursor(edge)); };
  hooks.resize_started = [](unsigned edge) {
    resize_edge.store(edge);
    platform::emit("main", "sizing", std::string(edge_cursor(edge)));
  };
  hooks.resize_ended = [] {
    // The exchange clears the edge and tells whether a resize was running, so a repeated end sends
    // nothing.
    if (resize_edge.exchange(0) != 0) platform::emit("main", "sizing", "");
  };
  platform::install_frame(main, std::move(hooks));
  // From its set-up on, the window's look follows the desktop's light/dark choice.
  watch_system_theme();
}

void refresh_main_frame() { platform::refresh_frames(); }

}  // namespace qm
