/*
 * Decides when the main window first appears and how the process ends. The page's first_show and
 * the timed fallback compete for main_shown, and whichever sets it first shows the window.
 * quit_app asks the page to save, then leaves the waiting to a separate thread so the main thread
 * stays free to handle the answer, which arrives through save_acknowledged. A plain close of main
 * skips that exchange, but both routes arm the same watchdog.
 */
#include "main/lifecycle.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "main/frame.h"
#include "main/look_read.h"
#include "main/setup.h"
#include "place/place.h"
#include "platform/shell_os.h"
#include "tray/tray.h"

namespace qm {

std::atomic<bool> quitting{false};
std::atomic<bool> watchdog_armed{false};
std::atomic<bool> main_shown{false};

namespace {

// The page's "saved" answer to save-now, waited for by the quit thread.
std::mutex g_save_lock;
std::condition_variable g_save_cv;
bool g_save_acked = false;

void stop_and_exit(std::chrono::steady_clock::time_point began) {
  stop_all_downloads();
  // Exit as soon as the page has written its store; a page that never
  // answers gets until the bound, and the watchdog stands behind both.
  {
    std::unique_lock g(g_save_lock);
    // The deadline counts from the quit request, so time spent stopping downloads is part of it:
    // after 2 s there, at most 1 s of waiting remains. The predicate also catches an answer that
    // came before the wait began.
    g_save_cv.wait_until(g, began + kSaveAckBound, [] { return g_save_acked; });
  }
  platform::exit_app(0);
}

void exit_watchdog() {
  std::this_thread::sleep_for(kExitWatchdogDelay);
  // _exit runs no exit handlers and flushes no streams, so buffered output is written out first.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

bool close_to_tray(platform::Window* w) {
  if (platform::label_of(w) == "main" && tray_close_enabled.load() && !quitting.load()) {
    platform::hide(w);
    platform::emit("main", "went-to-tray");
    return true;
  }
  return false;
}

void handle_window_event(platform::WindowEvent& ev) {
  using K = platform::WindowEventKind;
  platform::Window* w = ev.window;
  if (!w) return;
  const bool is_main = platform::label_of(w) == "main";
  switch (ev.kind) {
    case K::close_requested:
      if (close_to_tray(w)) {
        ev.prevent_close = true;
      } else if (is_main) {
        // Armed before the downloads are stopped, since that call may block this thread.
        arm_exit_watchdog();
        stop_all_downloads();
      }
      // Runs for a hide to the tray as well as for a real close.
      if (is_main) save_placement();
      break;
    case K::moved:
    case K::resized:
    // X11 may report a new maximized state after the size it comes with.
    case K::state_changed:
      track_placement(w, fullscreen_guard.load());
      break;
    case K::destroyed:
      if (is_main) {
        // Queued, so the close of main has finished before its companions go.
        platform::post_main([] {
          for (const char* label : {"pip", "toast", "menu"})
            if (platform::Window* other = platform::find_window(label)) platform::destroy(other);
        });
      }
      break;
    case K::theme_changed:
      platform::emit_all("os-theme-changed");
      break;
    default:
      break;
  }
}

void arm_exit_watchdog() {
  // Only the first caller starts the thread; later calls do not push the deadline back.
  if (watchdog_armed.exchange(true)) return;
  std::thread(exit_watchdog).detach();
}

void quit_app() {
  auto began = std::chrono::steady_clock::now();
  // A second quit while one runs changes nothing.
  if (quitting.exchange(true)) return;
  {
    std::lock_guard g(g_save_lock);
    // Must be cleared before save-now goes out, or a quick answer could be wiped.
    g_save_acked = false;
  }
  platform::emit("main", "save-now");
  std::thread(stop_and_exit, began).detach();
  arm_exit_watchdog();
}

void save_acknowledged() {
  std::lock_guard g(g_save_lock);
  // An answer outside a quit is ignored.
  if (!quitting.load()) return;
  g_save_acked = true;
  g_save_cv.notify_all();
}

void first_show(bool light) {
  if (main_shown.exchange(true)) return;
  platform::Window* w = platform::find_window("main");
  if (!w) return;
  // Replaces the dark colour the window was created with, before it becomes visible, so a light
  // page does not open with a dark flash.
  if (light && !acrylic_applied.load()) platform::set_background(w, {246, 244, 240, 255});
  platform::show(w);
  platform::focus(w);
  take_maximize_on_show(w);
}

void show_main_window() {
  platform::Window* w = platform::find_window("main");
  if (!w) return;
  platform::show(w);
  platform::unminimize(w);
  platform::focus(w);
}

std::chrono::milliseconds fallback_show_delay() {
  if (const char* v = std::getenv("QM_TEST_FALLBACK_SHOW_MS"); v && *v) {
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    // The whole text must be a number from 4000 to 3600000: "5000" gives 5 s, while "3000" and
    // "5s" give the default. An overflowing number becomes the largest long long and fails the
    // upper bound.
    if (*end == '\0' && ms >= std::chrono::milliseconds(kFallbackShowDelay).count() && ms <= 3600000)
      return std::chrono::milliseconds(ms);
  }
  return kFallbackShowDelay;
}

void show_main_fallback() {
  std::this_thread::sleep_for(fallback_show_delay());
  // The flag is claimed on this thread before the show is queued, so a later first_show does
  // nothing. Unlike that one, this show does not ask for focus.
  if (main_shown.exchange(true)) return;
  platform::post_main([] {
    platform::Window* w = platform::find_window("main");
    if (!w) return;
    platform::show(w);
    take_maximize_on_show(w);
  });
}

void watch_instance_events(InstanceEvents events) {
  if (events.empty()) return;
  for (;;) {
    switch (events.wait()) {
      case InstanceSignal::show:
        platform::post_main(show_main_window);
        break;
      case InstanceSignal::quit:
        platform::post_main(quit_app);
        // A quit or a failed wait ends the loop and its thread; a show request keeps it listening.
        return;
      case InstanceSignal::failed:
        return;
    }
  }
}

std::optional<std::string> restart_app() {
  // The new copy is started first, so a failure returns its error while this one keeps running.
  if (auto err = platform::spawn_detached(platform::kSelfExe, {platform::self_exe_name(), kRelaunchSwitch}))
    return err;
  quit_app();
  return std::nullopt;
}

}  // namespace qm
