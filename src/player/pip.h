// The pop-out window's shape rules: its size bounds, keeping it inside a monitor's work
// area, and the aspect lock's resize rule. Pure functions over rectangles, so they are
// tested without a display; the commands apply them to the real window.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/monitors.h"
#include "platform/player_windows.h"

namespace qm {

inline constexpr int kPipMinWidth = 200;
inline constexpr int kPipMinHeight = 112;
inline constexpr int kPipMaxSide = 4000;

struct PipSize {
  int width = 0, height = 0;
};
// The asked-for size rounded and kept within 200..4000 by 112..4000 (not a number: the least).
PipSize clamp_pip_size(double width, double height);
// A coordinate rounded to a whole pixel, halves away from zero, saturated; not a number gives 0.
int round_pixel(double v);

// Where a window (outer rectangle) goes to lie inside a work area: x = max(left, min(x,
// right - width)), y likewise.
platform::Point inside_work_area(const platform::Rect& outer, const platform::Rect& workarea);

// The pop-out's monitor is the one holding most of it (else the one nearest its centre);
// monitors come in physical pixels with their scale, outer in logical pixels. Answers the
// new logical position, or nothing when there is no monitor or it is inside already.
std::optional<platform::Point> keep_inside_work_area(const std::vector<platform::MonitorInfo>& monitors,
                                                     const platform::Rect& outer);

// A rectangle by its edges (right and bottom exclusive), as a resize proposes it.
struct EdgeRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const EdgeRect&) const = default;
};

// The aspect lock's rule for a proposed rectangle while the edge ("n", "s", "e", "w", "ne",
// "nw", "se", "sw") is dragged with the shape ratio = width / height: a side sets the other
// side's length, a corner goes by the larger of the width and the height times the ratio;
// the edges across from the dragged ones stay. Rounding is to the nearest, halves away
// from zero; results are saturated into 32-bit integers. A ratio that is not above 0
// leaves the rectangle as it is.
EdgeRect aspect_rect(std::string_view edge, EdgeRect rect, double ratio);

// One step of a locked drag: the proposed outer rectangle is first kept at least 200 by
// 112 (the dragged edges give way), then shaped by aspect_rect.
platform::Rect locked_drag_rect(std::string_view edge, const platform::Rect& proposed, double ratio);

// The aspect lock (set by `pip_aspect`) and the shape taken at the start of a resize drag
// (0 when none), shared by the command and the drag.
extern std::atomic<bool> pip_aspect_lock;
extern std::atomic<double> pip_drag_ratio;

// Start of a resize drag: with the lock on and a height above 0, the ratio becomes the
// outer width over the outer height; otherwise 0. Answers the ratio now in force.
double take_drag_ratio(const platform::Rect& outer);

}  // namespace qm
