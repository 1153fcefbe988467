// The notification card window's own shape on X11: a toplevel of the
// notification type that stays above, is left out of the taskbar and pager,
// never takes the focus (clicks still reach its page) and sees through where
// a compositor runs.
#pragma once
#include <string>

#include "platform/app.h"

namespace qm::platform {

// True while a compositing manager runs on the default screen (a see-through
// window is possible).
bool screen_composited();

// Creates the window from o with the notification type hint and without focus
// on map. o.transparent is honoured only while the screen is composited; the
// caller picks the background to match. Null with the framework's text on failure.
Window* create_notification_window(WindowOptions o, std::string* error);

// Moves and sizes w in one step, in logical pixels, without raising or focusing it.
void move_resize_quietly(Window* w, Rect logical);

}  // namespace qm::platform
