// The two looks the native side keeps: the colour theme the page chose (dark,
// light or the system's) and the see-through acrylic look, decided once per run
// from look.json. Linux has no acrylic, so `acrylic_now` stays false here.
#pragma once
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.h"
#include "main/look_read.h"
#include "platform/app.h"

namespace qm {

// (acrylic_applied, look_path, read_look and look_acrylic: main/look_read.h.)
// The effective theme of the last `set_theme` call.
extern std::atomic<bool> light_theme;

// The theme background colour: clear with acrylic, else light or dark.
platform::Rgba theme_background(bool acrylic, bool light);
platform::Rgba theme_background();  // from the two flags

// `set_theme`'s mode: "dark" -> false, "light" -> true, anything else follows the system (nothing).
std::optional<bool> theme_choice(std::string_view mode);
// Whether the system's choice is light: only the portal's "prefers light" is; no
// preference, or no portal at all, counts as not light (the app's own default is dark).
bool system_is_light();

// look.json's compact text with one member set and the others kept, keys sorted;
// anything but an object (an array, say) starts afresh.
std::string look_with_key(json look, const std::string& key, const json& value);

// Rewrites one member of look.json; a CommandError when the folder is unknown or the write fails.
void write_look_key(const std::string& key, const json& value);
void write_look_key_at(const std::optional<std::filesystem::path>& path, const std::string& key, const json& value);

// There is no separate caption on an undecorated GTK window: the caption colours
// become GTK's dark-theme preference, which themes the window's own widgets and
// menus. With acrylic the caption is left to the system. Never fails.
void set_caption_colors(platform::Window* w, bool light);

// The body of `set_theme` for the calling window; answers the effective light flag.
bool apply_theme(platform::Window* w, std::string_view mode);

// Follows the desktop's light/dark choice and tells every page when it changes
// (`os-theme-changed`); the first call starts it. Main thread.
void watch_system_theme();

void register_theme_commands(Dispatcher& d);

}  // namespace qm
