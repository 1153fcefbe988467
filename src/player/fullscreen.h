// The steps of `set_fullscreen`: the window's full-screen state with the background and the
// placement guard kept in step. The two clean-up timers run on the main loop. Each window
// keeps its own generation, so that a later switch of the same window voids the timers of
// its earlier exit while another window's switch leaves them be; the guard, which is one
// for the process, is cleared only while no window is in full screen.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app.h"

namespace qm {

inline constexpr std::chrono::milliseconds kFullscreenGuardClear{600};
inline constexpr std::chrono::milliseconds kFullscreenBackgroundReset{800};

// What a switch touches; the command wires these to the window, the flags and the main loop.
struct FullscreenHooks {
  std::function<bool()> acrylic;                                    // the see-through look is on now
  std::function<platform::Rgba()> theme_background;                 // the theme's colour now (clear with acrylic)
  std::function<void(platform::Rgba)> set_background;
  std::function<void(bool)> set_guard;                              // fullscreen_guard
  std::function<std::optional<std::string>(bool)> set_window_state; // error text on failure
  std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule;
};

// Each window's switches: its generation and whether it is in full screen.
class FullscreenWindows {
 public:
  std::uint64_t begin(const std::string& window, bool on);
  void failed(const std::string& window, bool was_on);
  bool current(const std::string& window, std::uint64_t generation) const;
  bool any_on() const;
  bool is_on(const std::string& window) const;

 private:
  struct State {
    std::uint64_t generation = 0;
    bool on = false;
  };
  mutable std::mutex lock_;
  std::map<std::string, State> windows_;
};

// Steps of one switch of `window`; answers the window change's error, when it failed.
std::optional<std::string> switch_fullscreen(bool on, const FullscreenHooks& hooks, FullscreenWindows& windows,
                                             const std::string& window);

}  // namespace qm
