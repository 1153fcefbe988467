/*
 * Turns the page's `set_tray` call into a tray icon and the close-to-tray flag. The command parses
 * the menu words, then `build_tray` applies the setting through a `TrayDesktop`, a set of
 * functions that `real_tray_desktop` binds to the platform. Menu choices come back by id through
 * `on_tray_menu` to the shell's actions.
 */
#include "tray/tray.h"

#include "platform/json_words.h"

namespace qm {

std::atomic<bool> tray_close_enabled{false};

TrayWords parse_tray_words(const json& v) {
  if (!v.is_object()) throw ArgError("invalid type: " + json_found_words(v) + ", expected struct TrayWords");
  auto member = [&](const char* key) {
    auto it = v.find(key);
    if (it == v.end()) throw ArgError(std::string("missing field `") + key + "`");
    if (!it->is_string()) throw ArgError("invalid type: " + json_found_words(*it) + ", expected a string");
    return it->get<std::string>();
  };
  TrayWords w;
  w.open = member("open");
  w.quit = member("quit");
  w.tip = member("tip");
  return w;
}

std::vector<platform::TrayMenuItem> tray_menu(const TrayWords& words) {
  // These ids must match the ones `on_tray_menu` compares.
  return {{"open", words.open}, {"", ""}, {"quit", words.quit}};
}

TrayDesktop real_tray_desktop(const TrayActions& actions) {
  TrayDesktop d;
  d.host_running = platform::tray_host_running;
  d.exists = platform::tray_exists;
  // `actions` is captured by value, so a later menu click doesn't depend on the caller's object.
  d.show = [actions](const std::string& tip, const std::vector<platform::TrayMenuItem>& menu) {
    return platform::tray_show(tip, menu, [actions](const std::string& id) { on_tray_menu(id, actions); });
  };
  d.remove = platform::tray_remove;
  return d;
}

std::optional<std::string> build_tray(bool on, const TrayWords& words, const TrayDesktop& desktop) {
  tray_close_enabled.store(on);
  if (!on) {
    desktop.remove();
    return std::nullopt;
  }
  // An icon already present is enough to go on to `show`; the host is asked only for a first one.
  // On refusal the flag goes back to false, so closing the window won't hide it.
  if (!desktop.exists() && !desktop.host_running()) {
    tray_close_enabled.store(false);
    return std::string(kNoTrayHost);
  }
  return desktop.show(words.tip, tray_menu(words));
}

void on_tray_menu(const std::string& id, const TrayActions& actions) {
  if (id == "open" && actions.open) actions.open();
  else if (id == "quit" && actions.quit) actions.quit();
}

void register_tray_commands(Dispatcher& d, TrayActions actions) {
  d.add("set_tray", Runs::main, [actions](Call& c) -> ojson {
    bool on = c.boolean("on");
    json raw = c.value("words");
    TrayWords words;
    try {
      // Parsed even when `on` is false.
      words = parse_tray_words(raw);
    } catch (const ArgError& e) {
      c.bad_arg("words", e.what());
    }
    if (auto err = build_tray(on, words, real_tray_desktop(actions))) throw PlainError(*err);
    return nullptr;
  });
}

}  // namespace qm
