// The desktop's monitors, in physical pixels of the virtual screen. Main thread.
#pragma once
#include <optional>
#include <vector>

#include "platform/app.h"

namespace qm::platform {

struct MonitorInfo {
  Rect geometry;  // the whole monitor
  Rect workarea;  // without panels and docks
  int scale = 1;
};

// Empty when there is no display.
std::vector<MonitorInfo> monitors();

// The primary monitor, else the first one; nothing when there is no display or monitor.
std::optional<MonitorInfo> primary_monitor();

// The monitor that holds a point given in logical pixels of the screen; nothing when none does.
std::optional<MonitorInfo> monitor_at_point(int x, int y);

// The monitor that holds most of the window (the nearest one); nothing without a realized window.
std::optional<MonitorInfo> monitor_of_window(Window* w);

}  // namespace qm::platform
