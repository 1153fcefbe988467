#include "main/window_commands.h"

#include "main/fullscreen_command.h"
#include "main/lifecycle.h"
#include "main/relay.h"
#include "main/theme.h"
#include "tray/tray.h"

namespace qm {

void register_window_commands(Dispatcher& d) {
  register_tray_commands(d, TrayActions{show_main_window, quit_app});
  register_theme_commands(d);
  register_relay_commands(d);
  register_fullscreen_command(d);
}

}  // namespace qm
