// The application shell's commands in the dispatcher's table.
#pragma once
#include "core/dispatcher.h"

namespace qm {

// app_ready, restart_app and saved_now (the page's answer to "save-now").
void register_shell_commands(Dispatcher& d);

}  // namespace qm
