// The full-screen command of the player's windows.
#pragma once
#include "core/dispatcher.h"

namespace qm {

// set_fullscreen {on}: the calling window in or out of full screen (a task).
void register_fullscreen_command(Dispatcher& d);

}  // namespace qm
