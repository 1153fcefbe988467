// A window's full-screen state.
#pragma once
#include <string>

namespace qm::platform {

class Window;

// Main thread. Asks the window manager to put the window in or out of full
// screen; false with a reason when there is no window to change.
bool set_fullscreen(Window* w, bool on, std::string* error = nullptr);

}  // namespace qm::platform
