// The pop-out's menu window: the state shared by the commands that ask for a menu, place
// it and answer its pick, and the placement rule at the pointer.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/invocation.h"
#include "platform/monitors.h"
#include "platform/player_windows.h"

namespace qm {

inline constexpr const char* kMenuLabel = "menu";

// Who asked for the menu, the menu, and where the pointer was (physical pixels); `ready`
// once the menu page has loaded. Each call holds the lock only to read or write.
class MenuState {
 public:
  // Records a new menu; answers whether the page is ready to be sent it now.
  bool ask(json menu, std::string owner, platform::Point cursor);
  // The page has loaded: answers the newest menu to show, when there is one.
  std::optional<json> mark_ready();
  std::string owner() const;
  platform::Point cursor() const;
  bool ready() const;

 private:
  mutable std::mutex lock_;
  std::string owner_;
  std::optional<json> menu_;
  platform::Point cursor_;
  bool ready_ = false;
};
MenuState& menu_state();

struct MenuPlace {
  platform::Rect rect;  // physical pixels
  bool on_left = false;
  double scale = 1.0;   // the scale it was sized by
};
// Size and place of the menu window (width, height and pad in logical pixels) at the
// recorded cursor (physical), on the monitor that holds the cursor (its whole rectangle,
// not its work area): the menu's corner at the mouse; past the right edge it opens to the
// mouse's left (`on_left`); past the bottom it ends at the mouse, never above the
// monitor's top; never left of its left edge. Without a monitor the scale is
// fallback_scale and nothing is kept inside.
MenuPlace place_menu(platform::Point cursor, const std::vector<platform::MonitorInfo>& monitors,
                     double fallback_scale, double width, double height, double pad);

// `PipMenuItem`: an entry of the native menu.
struct PipMenuItem {
  std::optional<std::string> id;
  std::optional<std::string> label;
  bool sep = false;
};
PipMenuItem pip_menu_item_from_json(const json& j);  // throws ArgError with the reader's reason
// The native menu's entries: separators, and items with both an id ("ctx:" + id) and a
// label; the rest are left out.
std::vector<platform::PopupItem> pip_menu_entries(const std::vector<PipMenuItem>& items);
// The picked number of a native entry's id ("ctx:7" -> "7"); nothing for other ids.
std::optional<std::string> pip_menu_pick(std::string_view id);

// The menu window's init script: whether its clear parts really are see-through.
std::string menu_flag_script(bool see_through);

}  // namespace qm
