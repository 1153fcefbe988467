/*
 * Runs a heap-held callback from the web view's press signal; the callback is freed along with the
 * signal's closure.
 */
#include "platform/mouse_buttons.h"

#include <gtk/gtk.h>

#include "platform/app.h"

namespace qm::platform {

namespace {

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  // A double click also sends GDK_2BUTTON_PRESS; the type test drops it, so fn runs once per
  // press.
  if (e && e->type == GDK_BUTTON_PRESS && e->button == 8) (*static_cast<std::function<void()>*>(data))();
  return FALSE;
}

void free_fn(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void on_back_button(Window* w, std::function<void()> fn) {
  WebKitWebView* view = w ? web_view_of(w) : nullptr;
  if (!view) return;
  g_signal_connect_data(view, "button-press-event", G_CALLBACK(on_press), new std::function<void()>(std::move(fn)),
                        free_fn, GConnectFlags(0));
}

}  // namespace qm::platform
