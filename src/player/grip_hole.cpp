/*
 * Turns the handle's reported extent into physical pixel rows, stores them and has the frame cut
 * again.
 */
#include "player/grip_hole.h"

#include <cmath>
#include <limits>

#include "core/dispatcher.h"
#include "player/pixels.h"

namespace qm {

GripRows grip_rows(double top, double bottom, double scale) {
  // Written as a negated test so that not-a-number, which fails every comparison, also falls to 1.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  // Rounding outward keeps partly covered rows in the hole: 10.5 to 20.2 at scale 1.5 is 15.75 to
  // 30.3, giving rows 15 and 31.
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
    // Must follow the store, or the frame would be cut with the old rows.
    if (hooks.refresh) hooks.refresh();
    return nullptr;
  });
}

}  // namespace qm
