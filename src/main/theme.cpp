/*
 * Keeps the light or dark choice and applies it to native windows, and saves single look settings.
 * A set_theme call resolves its mode to a flag, stores that in light_theme and then colours the
 * calling window from it. The acrylic flag is only read here, and it overrides the light one for
 * the background.
 */
#include "main/theme.h"

#include "platform/files.h"
#include "platform/portal.h"

namespace qm {

std::atomic<bool> light_theme{false};

platform::Rgba theme_background(bool acrylic, bool light) {
  if (acrylic) return {0, 0, 0, 0};
  if (light) return {246, 244, 240, 255};
  return {18, 17, 16, 255};
}

platform::Rgba theme_background() { return theme_background(acrylic_applied.load(), light_theme.load()); }

std::optional<bool> theme_choice(std::string_view mode) {
  if (mode == "dark") return false;
  if (mode == "light") return true;
  return std::nullopt;
}

bool system_is_light() { return platform::system_color_scheme() == platform::ColorScheme::prefer_light; }

std::string look_with_key(json look, const std::string& key, const json& value) {
  // The file as read is taken over, not copied.
  json out = look.is_object() ? std::move(look) : json::object();
  // Assignment replaces an existing key or adds a new one: {"a":1} with "acrylic" true becomes
  // {"a":1,"acrylic":true}.
  out[key] = value;
  return out.dump();
}

void write_look_key_at(const std::optional<std::filesystem::path>& path, const std::string& key, const json& value) {
  if (!path) throw CommandError("Couldn't find the app's settings folder.");
  std::string text = look_with_key(read_look_at(path), key, value);
  if (auto err = platform::write_file_atomic(*path, text)) throw CommandError(*err);
}

void write_look_key(const std::string& key, const json& value) { write_look_key_at(look_path(), key, value); }

void set_caption_colors(platform::Window* w, bool light) {
  if (!w || acrylic_applied.load()) return;
  platform::set_dark_theme(w, !light);
}

bool apply_theme(platform::Window* w, std::string_view mode) {
  std::optional<bool> choice = theme_choice(mode);
  bool light = choice ? *choice : system_is_light();
  // Stored before the window is touched, since theme_background() below reads the flag back; it is
  // stored even when no window was found.
  light_theme.store(light);
  if (w) {
    platform::set_dark_theme(w, !light);
    platform::set_background(w, theme_background());
    set_caption_colors(w, light);
  }
  return light;
}

void watch_system_theme() {
  // Only announces the change: light_theme and the window colours stay as they are until
  // apply_theme runs again.
  platform::watch_system_color_scheme([](platform::ColorScheme) { platform::emit_all("os-theme-changed"); });
}

void register_theme_commands(Dispatcher& d) {
  d.add("acrylic_now", Runs::main, [](Call&) -> ojson { return acrylic_applied.load(); });
  d.add("set_acrylic", Runs::task, [](Call& c) -> ojson {
    bool on = c.boolean("on");
    // Writes the file and leaves acrylic_applied alone, so acrylic_now gives the same answer after
    // this call.
    write_look_key("acrylic", on);
    return nullptr;
  });
  d.add("set_theme", Runs::main, [](Call& c) -> ojson {
    std::string mode = c.text("mode");
    return apply_theme(platform::find_window(c.window()), mode);
  });
}

}  // namespace qm
