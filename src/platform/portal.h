// The desktop's own light/dark choice, read from the desktop portal's settings
// (org.freedesktop.appearance color-scheme). Main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

namespace qm::platform {

// The portal's values: 0 no preference, 1 prefers dark, 2 prefers light.
enum class ColorScheme : std::uint32_t { no_preference = 0, prefer_dark = 1, prefer_light = 2 };

// The last value the portal gave; nothing while it has not answered (or never will).
std::optional<ColorScheme> system_color_scheme();

// Reads the value once and follows the portal's SettingChanged signal from then
// on; changed runs on the main thread whenever the value becomes a different one.
// Only the first call starts anything.
void watch_system_color_scheme(std::function<void(ColorScheme)> changed);

}  // namespace qm::platform
