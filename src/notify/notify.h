// Desktop notifications: the commands behind the card window `toast`.
//   notify_new  (task)  queues cards, sets the corner, plays the chime, opens or wakes the window
//   toast_take  (main)  every queued card, oldest first
//   toast_size  (main)  sizes and places the calling window for a height
//   toast_close (main)  closes the calling window, unless cards wait in the queue
//   toast_open  (main)  brings `main` forward and hands it the card (`toast-open`)
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "notify/placement.h"
#include "notify/toasts.h"
#include "platform/app.h"

namespace qm {

inline constexpr const char* kToastLabel = "toast";

// What the commands need of the desktop, so their rules can be tried without one.
struct ToastDesktop {
  // One step on the main thread: `toast-new` to the window `toast` when it
  // exists, else the window is created. An error text when creation failed.
  std::function<std::optional<std::string>()> open_or_wake;
  std::function<void()> chime;
  // The display the window is placed on; nothing when it cannot be read.
  std::function<std::optional<ToastScreen>()> screen;
  // Moves and sizes the window `label` (a logical rectangle inside the work area).
  std::function<void(const std::string& label, const platform::Rect& logical)> place;
  std::function<void(const std::string& label)> close;
  // Sends `toast-new` to the window `label`.
  std::function<void(const std::string& label)> wake;
  // Unminimizes, shows and focuses `main` and sends it `toast-open` with the
  // card; false when there is no main window.
  std::function<bool(const json& card)> open_main;
};
ToastDesktop real_toast_desktop();

struct Notify {
  Toasts& queue;
  ToastCorner& corner;
  ToastDesktop desktop;

  // notify_new: an error text (the command's plain-sentence failure) or nothing.
  std::optional<std::string> notify_new(const std::vector<json>& items, bool sound,
                                        const std::optional<std::string>& place) const;
  std::vector<json> take() const;
  // The rectangle the window was given (logical pixels), if any.
  std::optional<platform::Rect> size(const std::string& caller, double height) const;
  void close(const std::string& caller) const;
  void open(const json& card) const;
};

// The window `toast` as notify_new creates it, at the logical rectangle given
// (or at (0, 0) with its first size); see-through unless `opaque`, when its page
// is told to draw the panel edge to edge. `image_base` is where the page takes
// video pictures from.
platform::WindowOptions toast_window_options(const std::optional<platform::Rect>& at, bool opaque,
                                             const std::string& image_base);
// The flag script that tells the card page how it is shown.
std::string toast_flag_script(bool opaque, const std::string& image_base);

// Registers the five commands on the process's queue and corner.
void register_notify_commands(Dispatcher& d);
// The same with a queue, corner and desktop of the caller's (tests).
void register_notify_commands(Dispatcher& d, Toasts& queue, ToastCorner& corner, ToastDesktop desktop);

}  // namespace qm
