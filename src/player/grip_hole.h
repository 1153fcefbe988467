// The rows of the main window's right edge that the page's scrollbar handle covers: the
// page reports them in logical pixels, the frame cuts them in physical ones.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace qm {

struct GripRows {
  std::int32_t top = 0;
  std::int32_t bottom = 0;
};

// top × scale rounded down, bottom × scale rounded up, each held inside a 32-bit integer
// (not-a-number becomes 0). A scale that is not a positive finite number counts as 1.
GripRows grip_rows(double top, double bottom, double scale);

class Dispatcher;

// What the command touches; the shell wires these to its frame.
struct GripHoleHooks {
  std::function<double(const std::string& window)> scale;      // the window's scale factor
  std::function<void(GripRows)> store;                         // the two atomics
  std::function<void()> refresh;                               // cut the frame again
};

// `grip_hole` (main thread): only the main window's frame has a hole; another window's
// call answers null and changes nothing.
void register_grip_hole_command(Dispatcher& d, GripHoleHooks hooks);

}  // namespace qm
