// The mouse's Back button. WebKitGTK hands the page a press of the side buttons as
// button 0 with no buttons held, so the page cannot tell Back from any other press;
// the window sees the toolkit's own button number instead.
#pragma once
#include <functional>

namespace qm::platform {

class Window;

// Calls fn on the main thread whenever the mouse's Back button (X button 8) is
// pressed over the window's web view. The press goes on to the page as before.
void on_back_button(Window* w, std::function<void()> fn);

}  // namespace qm::platform
