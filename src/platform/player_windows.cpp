#include "platform/player_windows.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <memory>

namespace qm::platform {

std::optional<Point> pointer_position() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(d);
  GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!ptr) return std::nullopt;
  Point p;
  gdk_device_get_position(ptr, nullptr, &p.x, &p.y);
  return p;
}

namespace {

struct OwnDrag {
  std::string label;
  GtkWidget* widget = nullptr;
  GdkSeat* seat = nullptr;
  std::string edge;
  Rect start;
  double x0 = 0, y0 = 0;
  ShapeRect shape;
  GtkWidget* pressed = nullptr;  // the widget that took the press starting the drag
  gulong motion = 0, release = 0, broken = 0;
};

OwnDrag*& current_drag() {
  static OwnDrag* d = nullptr;
  return d;
}

void end_drag() {
  OwnDrag* d = current_drag();
  if (!d) return;
  current_drag() = nullptr;
  if (d->widget) {
    g_signal_handler_disconnect(d->widget, d->motion);
    g_signal_handler_disconnect(d->widget, d->release);
    g_signal_handler_disconnect(d->widget, d->broken);
    g_object_remove_weak_pointer(G_OBJECT(d->widget), reinterpret_cast<gpointer*>(&d->widget));
  }
  if (d->seat) gdk_seat_ungrab(d->seat);
  delete d;
}

bool has(std::string_view edge, char c) { return edge.find(c) != std::string_view::npos; }

// With a window scale above 1 the pointer sits between logical pixels: the start and the
// motion are both kept fractional and only their difference is rounded, or a drag by whole
// logical pixels comes out one short.
int pointer_moved(double now, double start) { return static_cast<int>(std::lround(now - start)); }

// The start rectangle with the dragged edges moved by (dx, dy).
Rect moved_edges(const Rect& r, std::string_view edge, int dx, int dy) {
  Rect p = r;
  if (has(edge, 'w')) {
    p.x += dx;
    p.width -= dx;
  } else if (has(edge, 'e')) {
    p.width += dx;
  }
  if (has(edge, 'n')) {
    p.y += dy;
    p.height -= dy;
  } else if (has(edge, 's')) {
    p.height += dy;
  }
  return p;
}

void apply(GtkWidget* widget, const Rect& r) {
  if (r.width <= 0 || r.height <= 0) return;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return;
  // GTK's idea of the size follows, so its next layout keeps this one; one request moves and sizes.
  gtk_window_resize(GTK_WINDOW(widget), r.width, r.height);
  gdk_window_move_resize(gdk, r.x, r.y, r.width, r.height);
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer) {
  OwnDrag* d = current_drag();
  if (!d || d->widget != widget) return FALSE;
  Rect proposed = moved_edges(d->start, d->edge, pointer_moved(e->x_root, d->x0), pointer_moved(e->y_root, d->y0));
  apply(widget, d->shape ? d->shape(d->edge, proposed) : proposed);
  return TRUE;
}

// The press that started the drag went to the widget under the pointer (the web view), which still
// counts its button as held: it gets the release too, or it takes no further press.
void release_to_pressed_widget(GtkWidget* pressed, GdkEventButton* e) {
  GdkWindow* target = pressed ? gtk_widget_get_window(pressed) : nullptr;
  if (!target) return;
  GdkEvent* copy = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
  GdkEventButton* b = &copy->button;
  g_object_unref(b->window);
  b->window = GDK_WINDOW(g_object_ref(target));
  int ox = 0, oy = 0;
  gdk_window_get_origin(target, &ox, &oy);
  b->x = e->x_root - ox;
  b->y = e->y_root - oy;
  gtk_widget_event(pressed, copy);
  gdk_event_free(copy);
}

gboolean on_release(GtkWidget* widget, GdkEventButton* e, gpointer) {
  OwnDrag* d = current_drag();
  if (!d || d->widget != widget) return FALSE;
  Rect proposed = moved_edges(d->start, d->edge, pointer_moved(e->x_root, d->x0), pointer_moved(e->y_root, d->y0));
  apply(widget, d->shape ? d->shape(d->edge, proposed) : proposed);
  GtkWidget* pressed = d->pressed;
  if (pressed) g_object_ref(pressed);
  end_drag();
  if (pressed) {
    release_to_pressed_widget(pressed, e);
    g_object_unref(pressed);
  }
  return TRUE;
}

gboolean on_broken(GtkWidget*, GdkEvent*, gpointer) {
  end_drag();
  return FALSE;
}

}  // namespace

bool begin_own_resize(Window* w, std::string_view edge, ShapeRect shape) {
  end_drag();
  GtkWindow* gw = gtk_window_of(w);
  if (!gw) return false;
  GtkWidget* widget = GTK_WIDGET(gw);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk || !ptr) return false;
  auto d = std::make_unique<OwnDrag>();
  d->label = label_of(w);
  d->widget = widget;
  d->seat = seat;
  d->edge = std::string(edge);
  d->start = outer_rect(w);
  d->shape = std::move(shape);
  gdk_device_get_position_double(ptr, nullptr, &d->x0, &d->y0);
  if (GdkEvent* ev = gtk_get_current_event()) {
    GtkWidget* under = gtk_get_event_widget(ev);
    if (under != widget) d->pressed = under;
    gdk_event_free(ev);
  }
  if (!d->pressed) {
    GdkWindow* under = gdk_device_get_window_at_position(ptr, nullptr, nullptr);
    gpointer data = nullptr;
    if (under) gdk_window_get_user_data(under, &data);
    if (data && GTK_IS_WIDGET(data) && GTK_WIDGET(data) != widget) d->pressed = GTK_WIDGET(data);
  }
  gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
  // Every pointer event goes to the window while the drag lasts, wherever the pointer is.
  GdkGrabStatus st = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr,
                                   nullptr);
  if (st != GDK_GRAB_SUCCESS) return false;
  d->motion = g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  d->release = g_signal_connect(widget, "button-release-event", G_CALLBACK(on_release), nullptr);
  d->broken = g_signal_connect(widget, "grab-broken-event", G_CALLBACK(on_broken), nullptr);
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&d->widget));
  current_drag() = d.release();
  return true;
}

bool own_resize_active() { return current_drag() != nullptr; }

void present_now(Window* w) {
  GtkWindow* gw = gtk_window_of(w);
  if (!gw) return;
  GtkWidget* widget = GTK_WIDGET(gw);
  gtk_widget_realize(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  guint32 now = GDK_CURRENT_TIME;
  if (gdk && GDK_IS_X11_WINDOW(gdk)) now = gdk_x11_get_server_time(gdk);
  gtk_widget_show(widget);
  gtk_window_present_with_time(gw, now);
  if (gdk) gdk_window_focus(gdk, now);
}

namespace {
struct MenuPick {
  std::function<void(const std::string&)> fn;
};

gboolean destroy_later(gpointer p) {
  gtk_widget_destroy(GTK_WIDGET(p));
  return G_SOURCE_REMOVE;
}

struct PickData {
  std::shared_ptr<MenuPick> pick;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer p) {
  auto* d = static_cast<PickData*>(p);
  if (d->pick->fn) d->pick->fn(d->id);
}

void free_pick_data(gpointer p, GClosure*) { delete static_cast<PickData*>(p); }

void on_menu_deactivate(GtkMenuShell* m, gpointer) { g_idle_add(destroy_later, m); }
}  // namespace

std::optional<std::string> popup_menu(Window* w, const std::vector<PopupItem>& items,
                                      std::function<void(const std::string& id)> on_pick) {
  GtkWindow* gw = gtk_window_of(w);
  GdkWindow* gdk = gw ? gtk_widget_get_window(GTK_WIDGET(gw)) : nullptr;
  if (!gdk) return std::string("the window has no surface to show a menu on");
  auto pick = std::make_shared<MenuPick>(MenuPick{std::move(on_pick)});
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* entry = nullptr;
    if (item.separator) {
      entry = gtk_separator_menu_item_new();
    } else {
      // A plain label: "&" and "_" show as they are, and no text is read as markup.
      entry = gtk_menu_item_new_with_label(item.label.c_str());
      auto* data = new PickData{pick, item.id};
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_item_activate), data, free_pick_data, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    gtk_widget_show(entry);
  }
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(gw), nullptr);
  // Gone once closed; the pick's handler runs before.
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), nullptr);
  // At the pointer: a page's call carries no input event to place the menu by.
  GdkRectangle at{0, 0, 1, 1};
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr)
    gdk_window_get_device_position(gdk, ptr, &at.x, &at.y, nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return std::nullopt;
}

}  // namespace qm::platform
