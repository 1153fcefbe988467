// The steps of `set_fullscreen`: the window's full-screen state with the background and the
// placement guard kept in step. The two clean-up timers run on the main loop; a
// generation counter voids the timers of an exit that a newer switch overtook.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

// Steps of one switch; answers the window change's error, when it failed.
std::optional<std::string> switch_fullscreen(bool on, const FullscreenHooks& hooks,
                                             std::atomic<std::uint64_t>& generation);

}  // namespace qm
