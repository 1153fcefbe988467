/*
 * Switches a window in or out of full screen and tidies up after an exit with delayed steps. Each
 * switch takes a new generation number, and a delayed step acts only if its number is still the
 * window's latest.
 */
#include "player/fullscreen.h"

namespace qm {

std::uint64_t FullscreenWindows::begin(const std::string& window, bool on) {
  std::lock_guard g(lock_);
  State& s = windows_[window];
  s.on = on;
  // A window's first switch gets 1. Entries are not erased, so an old number does not come round
  // again.
  return ++s.generation;
}

void FullscreenWindows::failed(const std::string& window, bool was_on) {
  std::lock_guard g(lock_);
  // Only the flag goes back; the generation stays raised, so timers from before the failed switch
  // remain void.
  windows_[window].on = was_on;
}

bool FullscreenWindows::current(const std::string& window, std::uint64_t generation) const {
  std::lock_guard g(lock_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.generation == generation;
}

bool FullscreenWindows::any_on() const {
  std::lock_guard g(lock_);
  for (const auto& [_, s] : windows_)
    if (s.on) return true;
  return false;
}

bool FullscreenWindows::is_on(const std::string& window) const {
  std::lock_guard g(lock_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.on;
}

std::optional<std::string> switch_fullscreen(bool on, const FullscreenHooks& h, FullscreenWindows& windows,
                                             const std::string& window) {
  // Every switch starts a new generation of this window: timers of its earlier exit find theirs gone.
  bool was_on = windows.is_on(window);
  // was_on had to be read before this call, which overwrites the flag that failed() may need to
  // restore.
  std::uint64_t gen = windows.begin(window, on);
  if (!h.acrylic()) h.set_background({0, 0, 0, 255});
  if (on) h.set_guard(true);
  if (auto err = h.set_window_state(on)) {
    windows.failed(window, was_on);
    return err;
  }
  if (!on) {
    // windows is held by reference and must outlive the timer. If an exit takes generation 4 and
    // the window enters again 300 ms later as 5, the timer at 600 ms finds 4 outdated and leaves
    // the guard up.
    h.schedule(kFullscreenGuardClear, [&windows, window, gen, set_guard = h.set_guard] {
      if (windows.current(window, gen) && !windows.any_on()) set_guard(false);
    });
    if (!h.acrylic()) {
      h.schedule(kFullscreenBackgroundReset, [&windows, window, gen, h] {
        // The colour is asked for when the timer fires, so a theme changed meanwhile is respected.
        if (windows.current(window, gen)) h.set_background(h.theme_background());
      });
    }
  }
  return std::nullopt;
}

}  // namespace qm
