#include "player/grip_hole.h"

#include <cmath>
#include <limits>

#include "core/dispatcher.h"

namespace qm {

namespace {

std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (v <= lo) return std::numeric_limits<std::int32_t>::min();
  if (v >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace

GripRows grip_rows(double top, double bottom, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  return GripRows{saturate(std::floor(top * scale)), saturate(std::ceil(bottom * scale))};
}

void register_grip_hole_command(Dispatcher& d, GripHoleHooks hooks) {
  d.add("grip_hole", Runs::main, [hooks](Call& c) -> ojson {
    double top = c.number("top");
    double bottom = c.number("bottom");
    // The values are the main frame's; another window has no such strip.
    if (c.window() != "main") return nullptr;
    double scale = hooks.scale ? hooks.scale(c.window()) : 1.0;
    if (hooks.store) hooks.store(grip_rows(top, bottom, scale));
    if (hooks.refresh) hooks.refresh();
    return nullptr;
  });
}

}  // namespace qm
