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

}  // namespace qm::platform
