#include "platform/notification_window.h"

#include <gtk/gtk.h>

namespace qm::platform {

bool screen_composited() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen && gdk_screen_is_composited(screen);
}

Window* create_notification_window(WindowOptions o, std::string* error) {
  const bool show_it = o.visible;
  o.visible = false;
  o.focus = false;
  if (o.transparent && !screen_composited()) o.transparent = false;
  Window* w = create_window(o, error);
  if (!w) return nullptr;
  GtkWindow* gw = gtk_window_of(w);
  // Both take effect on the realized window as long as it is not mapped yet.
  gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_window_set_accept_focus(gw, FALSE);
  gtk_window_set_skip_taskbar_hint(gw, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, o.skip_taskbar);
  gtk_window_set_keep_above(gw, o.keep_above);
  // Resizable for GTK, so that its size follows the page; fixed for the window manager.
  gtk_window_set_resizable(gw, TRUE);
  GdkGeometry geo{};
  geo.min_width = geo.max_width = o.width;
  geo.min_height = geo.max_height = o.height;
  gtk_window_set_geometry_hints(gw, nullptr, &geo, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  if (show_it) show(w);
  return w;
}

void move_resize_quietly(Window* w, Rect r) {
  GtkWindow* gw = gtk_window_of(w);
  if (!gw) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
  if (!gdk) return;
  // The user cannot resize it: the window manager is told it has this one size.
  GdkGeometry geo{};
  geo.min_width = geo.max_width = r.width;
  geo.min_height = geo.max_height = r.height;
  gtk_window_set_geometry_hints(gw, nullptr, &geo, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  // GTK's own idea of the size follows, so its next layout keeps this one.
  gtk_window_resize(gw, r.width, r.height);
  // One request to the window manager; no raise, no focus.
  gdk_window_move_resize(gdk, r.x, r.y, r.width, r.height);
}

}  // namespace qm::platform
