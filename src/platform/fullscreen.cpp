/*
 * Passes a full-screen change to GTK as a request; true means it was made, not that the window has
 * changed yet.
 */
#include "platform/fullscreen.h"

#include <gtk/gtk.h>

#include "platform/app.h"

namespace qm::platform {

bool set_fullscreen(Window* w, bool on, std::string* error) {
  GtkWindow* gw = w ? gtk_window_of(w) : nullptr;
  if (!gw) {
    if (error) *error = "the window is gone";
    return false;
  }
  if (on) gtk_window_fullscreen(gw);
  else gtk_window_unfullscreen(gw);
  return true;
}

}  // namespace qm::platform
