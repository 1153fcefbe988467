#include "platform/monitors.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace qm::platform {

namespace {
MonitorInfo info_of(GdkMonitor* m) {
  GdkRectangle g{}, wa{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  int s = std::max(1, gdk_monitor_get_scale_factor(m));
  MonitorInfo info;
  info.geometry = {g.x * s, g.y * s, g.width * s, g.height * s};
  info.workarea = {wa.x * s, wa.y * s, wa.width * s, wa.height * s};
  info.scale = s;
  return info;
}
}  // namespace

std::vector<MonitorInfo> monitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    if (!m) continue;
    out.push_back(info_of(m));
  }
  return out;
}

std::optional<MonitorInfo> primary_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  return info_of(m);
}

}  // namespace qm::platform
