// The tray icon `main` and close-to-tray: the page sends the setting and the
// menu's words with `set_tray`; closing the main window then hides it instead.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "platform/tray_gtk.h"

namespace qm {

// Close-to-tray: set_tray stores its `on` here; the shell reads it when `main` is closed.
extern std::atomic<bool> tray_close_enabled;

// What the icon's menu does, given by the shell that registers the tray.
struct TrayActions {
  std::function<void()> open;  // show the main window
  std::function<void()> quit;  // the ordered quit
};

// The `words` argument of `set_tray`; other members are ignored.
struct TrayWords {
  std::string open;  // the item that opens the main window
  std::string quit;  // the item that quits
  std::string tip;   // the icon's tooltip
};
// Reads the three required strings; ArgError with the reader's reason otherwise.
TrayWords parse_tray_words(const json& v);

// The icon's menu: `open`, a separator, `quit`.
std::vector<platform::TrayMenuItem> tray_menu(const TrayWords& words);

// The answer when close-to-tray is asked for but no tray can show the icon:
// hiding the window then would leave no way back to it.
inline constexpr const char* kNoTrayHost =
    "There's no tray on this desktop, so Quillmoor can't keep running in the tray.";

// What build_tray needs from the desktop, so its rules can be tried without one.
struct TrayDesktop {
  std::function<bool()> host_running;
  std::function<bool()> exists;
  std::function<std::optional<std::string>(const std::string& tip, const std::vector<platform::TrayMenuItem>&)> show;
  std::function<void()> remove;
};
TrayDesktop real_tray_desktop(const TrayActions& actions);

// The body of `set_tray`: sets tray_close_enabled, then builds, updates or removes
// the icon. An error text (the command's plain-string failure) or nothing.
std::optional<std::string> build_tray(bool on, const TrayWords& words, const TrayDesktop& desktop);

// The icon menu's handler: `open` shows the main window, `quit` quits; others are ignored.
void on_tray_menu(const std::string& id, const TrayActions& actions);

void register_tray_commands(Dispatcher& d, TrayActions actions);

}  // namespace qm
