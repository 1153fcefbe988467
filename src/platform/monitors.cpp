#include "platform/monitors.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace qm::platform {

std::vector<MonitorInfo> monitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    if (!m) continue;
    GdkRectangle g{}, wa{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    int s = std::max(1, gdk_monitor_get_scale_factor(m));
    MonitorInfo info;
    info.geometry = {g.x * s, g.y * s, g.width * s, g.height * s};
    info.workarea = {wa.x * s, wa.y * s, wa.width * s, wa.height * s};
    info.scale = s;
    out.push_back(info);
  }
  return out;
}

}  // namespace qm::platform
