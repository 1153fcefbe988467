// The commands of the window's look, its tray and the relay between windows:
// set_tray, acrylic_now, set_acrylic, set_theme and relay.
#pragma once
#include "core/dispatcher.h"

namespace qm {

void register_window_commands(Dispatcher& d);

}  // namespace qm
