// The one tray icon, a StatusNotifierItem through libayatana-appindicator3. Such
// an item has no left-click action of its own: the host opens its menu. Main thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

struct TrayMenuItem {
  std::string id;     // empty for a separator
  std::string label;  // plain text: no mnemonics, no markup
};

// Whether a tray host can show an item now: someone owns org.kde.StatusNotifierWatcher on the session bus.
bool tray_host_running();

bool tray_exists();
// Creates the icon (tooltip, menu, the app's icon when there is one) or, when it
// exists, gives it the new menu and tooltip. picked runs with an item's id. An error text on failure.
std::optional<std::string> tray_show(const std::string& tip, const std::vector<TrayMenuItem>& menu,
                                     std::function<void(const std::string& id)> picked);
void tray_remove();

}  // namespace qm::platform
