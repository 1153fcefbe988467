/*
 * Keeps input-only GDK windows above a window's content and turns a first-button press on one into
 * a resize. install_frame makes one Frame per window and hands it to the signal handlers as their
 * data. Size, state, realize and map signals all lead to apply, which asks the hooks for
 * rectangles and places the windows there. A press or motion is converted to physical pixels, and
 * the hooks name its edge. A drag lasts until a release or the poll ends it, and the Frame lives
 * until its widget is destroyed.
 */
#include "platform/frame_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace qm::platform {
namespace {

// More than the six pieces the strips make when the right one is split around the grip hole.
constexpr int kMaxInputs = 8;
// How often the pointer is looked at while the window manager runs a resize.
constexpr guint kDragPollMs = 40;
// A frame that lets every click through only because of a passing flag looks again this soon.
constexpr guint kRecheckMs = 200;

// Owned by its widget's signals: on_destroy deletes it. The inputs are either all null or all
// created, and a nonzero drag_poll or recheck is the id of a pending timer.
struct Frame {
  Window* window = nullptr;
  GtkWindow* gtk = nullptr;
  FrameHooks hooks;
  GdkWindow* inputs[kMaxInputs] = {};
  FrameLayout layout;
  guint drag_poll = 0;
  guint recheck = 0;
  bool dragging = false;
  // One reference per name, held until on_destroy; a name the display doesn't know is kept as null
  // and not looked up again.
  std::map<std::string, GdkCursor*> cursors;
};

std::vector<Frame*>& frames() {
  static std::vector<Frame*> all;
  return all;
}

int scale_of(Frame* f) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(f->gtk))); }

// GTK allocations are in logical pixels, so a width of 800 at scale 2 becomes 1600. Before the
// window is realized there is no GdkWindow and both state flags stay false.
FrameLayout read_layout(Frame* f) {
  FrameLayout l;
  GtkWidget* top = GTK_WIDGET(f->gtk);
  int scale = scale_of(f);
  l.width = gtk_widget_get_allocated_width(top) * scale;
  l.height = gtk_widget_get_allocated_height(top) * scale;
  l.dpi = window_dpi(f->window);
  if (GdkWindow* gw = gtk_widget_get_window(top)) {
    GdkWindowState st = gdk_window_get_state(gw);
    l.maximized = (st & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    l.fullscreen = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return l;
}

void apply(Frame* f);

// The id is cleared before apply so that apply can start a new timer if the frame is still empty.
gboolean on_recheck(gpointer data) {
  auto* f = static_cast<Frame*>(data);
  f->recheck = 0;
  apply(f);
  return G_SOURCE_REMOVE;
}

void create_inputs(Frame* f) {
  GtkWidget* top = GTK_WIDGET(f->gtk);
  GdkWindow* parent = gtk_widget_get_window(top);
  // Child windows need a realized parent. The first slot stands for all of them, so a second call
  // creates nothing.
  if (!parent || f->inputs[0]) return;
  for (auto& input : f->inputs) {
    GdkWindowAttr attr{};
    attr.wclass = GDK_INPUT_ONLY;
    attr.window_type = GDK_WINDOW_CHILD;
    attr.x = 0;
    attr.y = 0;
    attr.width = 1;
    attr.height = 1;
    attr.event_mask = GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                      GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK;
    input = gdk_window_new(parent, &attr, GDK_WA_X | GDK_WA_Y);
    // Registering makes GTK deliver these windows' events to the top-level widget, where the
    // handlers are connected.
    gtk_widget_register_window(top, input);
  }
}

void destroy_inputs(Frame* f) {
  for (auto& input : f->inputs) {
    if (!input) continue;
    gtk_widget_unregister_window(GTK_WIDGET(f->gtk), input);
    gdk_window_destroy(input);
    input = nullptr;
  }
}

// Shows the input windows over the given rectangles, on top of the web view.
void apply(Frame* f) {
  if (!f->inputs[0]) create_inputs(f);
  if (!f->inputs[0]) return;
  // Kept so that on_press and on_motion test points against the same layout the rectangles were
  // made from.
  f->layout = read_layout(f);
  std::vector<Rect> rects;
  if (f->hooks.input_rects) rects = f->hooks.input_rects(f->layout);
  int scale = scale_of(f);
  for (int i = 0; i < kMaxInputs; ++i) {
    GdkWindow* input = f->inputs[i];
    // Slots without a usable rectangle are hidden, and rectangles past kMaxInputs get no window.
    if (i >= static_cast<int>(rects.size()) || rects[i].width <= 0 || rects[i].height <= 0) {
      gdk_window_hide(input);
      continue;
    }
    // Physical to GDK's pixels: round outwards so no physical pixel is lost.
    const Rect& r = rects[i];
    // At scale 2, x 3 and width 4 give left 1 and right 4, which covers physical pixels 2 to 8.
    int left = r.x / scale, top = r.y / scale;
    int right = (r.x + r.width + scale - 1) / scale, bottom = (r.y + r.height + scale - 1) / scale;
    gdk_window_move_resize(input, left, top, right - left, bottom - top);
    gdk_window_show(input);
    gdk_window_raise(input);
  }
  // A frame emptied by a passing flag (the full-screen guard) has no event to wake it.
  if (rects.empty() && !f->layout.maximized && !f->layout.fullscreen && !f->recheck)
    f->recheck = g_timeout_add(kRecheckMs, on_recheck, f);
}

// Answers -1 for events from the widget's other windows; the handlers then return FALSE and let
// them pass.
int input_index(Frame* f, GdkWindow* w) {
  for (int i = 0; i < kMaxInputs; ++i)
    if (f->inputs[i] && f->inputs[i] == w) return i;
  return -1;
}

// The event's point in physical pixels of the client area.
void client_point(Frame* f, GdkWindow* input, double ex, double ey, int* x, int* y) {
  // Event coordinates are relative to the input window, so its position is added first: 396 plus
  // 2.5 at scale 2 is 797.
  int ix = 0, iy = 0;
  gdk_window_get_position(input, &ix, &iy);
  int scale = scale_of(f);
  *x = static_cast<int>(std::floor((ix + ex) * scale));
  *y = static_cast<int>(std::floor((iy + ey) * scale));
}

GdkWindowEdge gdk_edge(unsigned edge) {
  switch (edge) {
    case 1: return GDK_WINDOW_EDGE_WEST;
    case 2: return GDK_WINDOW_EDGE_EAST;
    case 3: return GDK_WINDOW_EDGE_NORTH;
    case 4: return GDK_WINDOW_EDGE_NORTH_WEST;
    case 5: return GDK_WINDOW_EDGE_NORTH_EAST;
    case 6: return GDK_WINDOW_EDGE_SOUTH;
    case 7: return GDK_WINDOW_EDGE_SOUTH_WEST;
    default: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
}

// A null cursor makes the input window show its parent's cursor.
GdkCursor* cursor_for(Frame* f, unsigned edge) {
  if (!edge || !f->hooks.cursor_name) return nullptr;
  std::string name = f->hooks.cursor_name(edge);
  auto it = f->cursors.find(name);
  if (it != f->cursors.end()) return it->second;
  GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(GTK_WIDGET(f->gtk)), name.c_str());
  f->cursors.emplace(name, c);
  return c;
}

// Both on_release and on_drag_poll can get here; the dragging flag lets resize_ended run once per
// drag.
void end_drag(Frame* f) {
  if (!f->dragging) return;
  f->dragging = false;
  if (f->drag_poll) g_source_remove(f->drag_poll);
  f->drag_poll = 0;
  if (f->hooks.resize_ended) f->hooks.resize_ended();
  apply(f);
}

// The window manager holds the pointer while it resizes, so its release never
// reaches us: the drag is over once the first button is up again.
gboolean on_drag_poll(gpointer data) {
  auto* f = static_cast<Frame*>(data);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(f->gtk));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(f->gtk)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType mask{};
  // Without a window or a pointer the mask stays zero, which counts as released and ends the drag.
  if (gw && pointer) gdk_device_get_state(pointer, gw, nullptr, &mask);
  if (mask & GDK_BUTTON1_MASK) return G_SOURCE_CONTINUE;
  // Cleared first so end_drag doesn't remove the source that is running now; the return value ends
  // it.
  f->drag_poll = 0;
  end_drag(f);
  return G_SOURCE_REMOVE;
}

gboolean on_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* f = static_cast<Frame*>(data);
  int i = input_index(f, ev->window);
  if (i < 0) return FALSE;
  // Double-click events, other buttons and presses during a drag are swallowed here.
  if (ev->type != GDK_BUTTON_PRESS || ev->button != 1 || f->dragging) return TRUE;
  int x = 0, y = 0;
  client_point(f, ev->window, ev->x, ev->y, &x, &y);
  unsigned edge = f->hooks.edge_at ? f->hooks.edge_at(x, y, f->layout) : 0;
  if (!edge) return TRUE;
  gtk_window_begin_resize_drag(f->gtk, gdk_edge(edge), static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                               static_cast<gint>(ev->y_root), ev->time);
  f->dragging = true;
  if (f->hooks.resize_started) f->hooks.resize_started(edge);
  f->drag_poll = g_timeout_add(kDragPollMs, on_drag_poll, f);
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* f = static_cast<Frame*>(data);
  if (input_index(f, ev->window) < 0) return FALSE;
  if (ev->button == 1) end_drag(f);
  return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* ev, gpointer data) {
  auto* f = static_cast<Frame*>(data);
  if (input_index(f, ev->window) < 0) return FALSE;
  int x = 0, y = 0;
  client_point(f, ev->window, ev->x, ev->y, &x, &y);
  unsigned edge = f->hooks.edge_at ? f->hooks.edge_at(x, y, f->layout) : 0;
  gdk_window_set_cursor(ev->window, cursor_for(f, edge));
  return TRUE;
}

gboolean on_crossing(GtkWidget*, GdkEventCrossing* ev, gpointer data) {
  auto* f = static_cast<Frame*>(data);
  return input_index(f, ev->window) >= 0 ? TRUE : FALSE;
}

void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) { apply(static_cast<Frame*>(data)); }
gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  apply(static_cast<Frame*>(data));
  return FALSE;
}
void on_map_or_realize(GtkWidget*, gpointer data) { apply(static_cast<Frame*>(data)); }
// Runs before GTK's own unrealize handler destroys the parent window. The emptied slots let apply
// create new windows at the next realize.
void on_unrealize(GtkWidget*, gpointer data) { destroy_inputs(static_cast<Frame*>(data)); }

void on_destroy(GtkWidget*, gpointer data) {
  auto* f = static_cast<Frame*>(data);
  if (f->drag_poll) g_source_remove(f->drag_poll);
  if (f->recheck) g_source_remove(f->recheck);
  f->drag_poll = f->recheck = 0;
  for (auto& [name, c] : f->cursors)
    if (c) g_object_unref(c);
  f->cursors.clear();
  auto& all = frames();
  // Taken off the list before the delete, so a refresh already posted can't reach a freed Frame.
  all.erase(std::remove(all.begin(), all.end(), f), all.end());
  delete f;
}

}  // namespace

// gtk-xft-dpi holds 1024ths of a DPI: 98304 is 96, which at scale 2 gives 192. An unset value
// counts as 96, and lower ones are raised to it.
int window_dpi(const Window* w) {
  GtkWindow* gw = gtk_window_of(const_cast<Window*>(w));
  int scale = gw ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(gw))) : 1;
  int xft = -1;
  if (GtkSettings* s = gw ? gtk_widget_get_settings(GTK_WIDGET(gw)) : gtk_settings_get_default())
    g_object_get(s, "gtk-xft-dpi", &xft, nullptr);
  // GDK reports the text DPI per scale step; the frame measures in physical pixels.
  int dpi = xft > 0 ? static_cast<int>(std::lround(xft / 1024.0)) : 96;
  return std::max(dpi, 96) * scale;
}

void install_frame(Window* w, FrameHooks hooks) {
  GtkWindow* gw = gtk_window_of(w);
  if (!gw) return;
  auto* f = new Frame();
  f->window = w;
  f->gtk = gw;
  f->hooks = std::move(hooks);
  frames().push_back(f);
  GtkWidget* top = GTK_WIDGET(gw);
  gtk_widget_add_events(top, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(top, "button-press-event", G_CALLBACK(on_press), f);
  g_signal_connect(top, "button-release-event", G_CALLBACK(on_release), f);
  g_signal_connect(top, "motion-notify-event", G_CALLBACK(on_motion), f);
  g_signal_connect(top, "enter-notify-event", G_CALLBACK(on_crossing), f);
  g_signal_connect(top, "leave-notify-event", G_CALLBACK(on_crossing), f);
  // Connected after the default handler so that read_layout sees the new allocation.
  g_signal_connect_after(top, "size-allocate", G_CALLBACK(on_size_allocate), f);
  g_signal_connect_after(top, "window-state-event", G_CALLBACK(on_state), f);
  g_signal_connect_after(top, "realize", G_CALLBACK(on_map_or_realize), f);
  g_signal_connect_after(top, "map", G_CALLBACK(on_map_or_realize), f);
  g_signal_connect(top, "unrealize", G_CALLBACK(on_unrealize), f);
  g_signal_connect(top, "destroy", G_CALLBACK(on_destroy), f);
  // The web view's own window appears when it is first mapped; ours must stay above it.
  if (WebKitWebView* view = web_view_of(w))
    g_signal_connect_after(view, "realize", G_CALLBACK(on_map_or_realize), f);
  // Covers a window that is already realized; otherwise this does nothing and the realize signal
  // does the work.
  apply(f);
}

// The list is read when the posted function runs, so frames destroyed in the meantime are skipped.
void refresh_frames() {
  post_main([] {
    for (Frame* f : frames()) apply(f);
  });
}

}  // namespace qm::platform
