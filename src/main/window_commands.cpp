#include "main/window_commands.h"

#include "main/relay.h"
#include "main/theme.h"
#include "tray/tray.h"

namespace qm {

void register_window_commands(Dispatcher& d) {
  register_tray_commands(d);
  register_theme_commands(d);
  register_relay_commands(d);
}

}  // namespace qm
