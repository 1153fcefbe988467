// The commands of the player's own windows: the pop-out (`open_pip`, `pip_back`,
// `pip_download`, `pip_close`, `pip_aspect`), its menu window (`styled_menu`,
// `menu_ready`, `menu_size`, `menu_show`, `menu_pick`, `menu_close`, `pip_menu`) and
// `hdr_display`.
#pragma once
#include <optional>
#include <string>

#include "core/dispatcher.h"
#include "platform/app.h"

namespace qm {

inline constexpr const char* kPipLabel = "pip";
inline constexpr const char* kPipFlagScript = "window.__QM_PIP__ = true;";

// The pop-out's window as it is built (page, scripts, size and place in logical pixels).
platform::WindowOptions pip_window_options(int x, int y, int width, int height,
                                           const std::optional<std::string>& frame_controller,
                                           const std::string& hosts_script);
// The menu window as it is built: hidden, 10 by 10, see-through where a compositor runs.
platform::WindowOptions menu_window_options(bool see_through);

// Closes the pop-out when it exists, then always tells `main` with `pip-closed`. Main thread.
void close_pip_window();

void register_player_window_commands(Dispatcher& d);

}  // namespace qm
