/*
 * Reads the monitor layout afresh from GDK on each call and keeps nothing between calls. The
 * lookups differ in how they pick a GdkMonitor; info_of then turns it into a plain MonitorInfo, so
 * no GDK pointer reaches the caller.
 */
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
  // GDK gives logical pixels, so position and size are both multiplied by the monitor's own scale:
  // at scale 2, 1280x720 at x 1920 becomes 2560x1440 at x 3840.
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

std::optional<MonitorInfo> monitor_at_point(int x, int y) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  // gdk_display_get_monitor_at_point answers the nearest monitor for a point outside all of them.
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    if (!m) continue;
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    // Compared before scaling, since the point is logical too. Right and bottom edges are
    // exclusive: with two 1920-wide monitors side by side, x 1919 is on the first and 1920 on the
    // second.
    if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) return info_of(m);
  }
  return std::nullopt;
}

std::optional<MonitorInfo> monitor_of_window(Window* w) {
  GtkWindow* gw = gtk_window_of(w);
  if (!gw) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
  GdkDisplay* d = gdk_display_get_default();
  if (!gdk || !d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(d, gdk);
  if (!m) return std::nullopt;
  return info_of(m);
}

}  // namespace qm::platform
