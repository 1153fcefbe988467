/*
 * Puts the window-related command groups on one dispatcher, handing the tray and grip-hole groups
 * the callbacks they act through.
 */
#include "main/window_commands.h"

#include "main/frame.h"
#include "main/fullscreen_command.h"
#include "main/lifecycle.h"
#include "main/relay.h"
#include "main/theme.h"
#include "platform/app.h"
#include "player/grip_hole.h"
#include "tray/tray.h"

namespace qm {

void register_window_commands(Dispatcher& d) {
  register_tray_commands(d, TrayActions{show_main_window, quit_app});
  register_theme_commands(d);
  register_relay_commands(d);
  register_fullscreen_command(d);
  // The label is looked up at each call, so the scale comes from the window as it is then.
  register_grip_hole_command(d, GripHoleHooks{
      [](const std::string& label) { return platform::scale_factor(platform::find_window(label)); },
      [](GripRows rows) {
        grip_hole_top.store(rows.top);
        grip_hole_bottom.store(rows.bottom);
      },
      [] { refresh_main_frame(); }});
}

}  // namespace qm
