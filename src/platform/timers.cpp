/*
 * Moves a callable to the heap and hands it to a GLib timeout that fires once, a negative delay
 * counting as zero.
 */
#include "platform/timers.h"

#include <glib.h>

namespace qm::platform {

namespace {
gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes GLib call free_fn, which deletes the callable.
  return G_SOURCE_REMOVE;
}
void free_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void post_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count() < 0 ? 0 : delay.count()), run_once, heap,
                     free_fn);
}

}  // namespace qm::platform
