// What the pop-out and its menu window need of X11 beyond plain windows: the pointer,
// a resize drag the app shapes itself, giving a window the keyboard at once, and a
// native popup menu. Main thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace qm::platform {

struct Point {
  int x = 0, y = 0;
};

// The pointer on the screen, in logical pixels; nothing without a display or pointer.
std::optional<Point> pointer_position();

// A resize of the window's edge ("n", "se", ...) that the app shapes itself, because window
// managers apply aspect hints their own way: the pointer is grabbed; each motion moves the
// dragged edges of the start rectangle (outer, logical pixels) by the pointer's movement and
// hands that to shape, whose answer is applied in one move-and-resize; the release ungrabs.
// False when the pointer cannot be grabbed (the caller may fall back to the window
// manager's drag). One such drag at a time; a new one ends the old.
using ShapeRect = std::function<Rect(std::string_view edge, Rect proposed)>;
bool begin_own_resize(Window* w, std::string_view edge, ShapeRect shape);
// Whether one of the app's own resize drags is under way.
bool own_resize_active();

// Shows the window and asks for the keyboard with the X server's present time, which window
// managers honour even when no input event of ours led to it.
void present_now(Window* w);

// One entry of a native popup menu: a separator, or a label (plain text, never markup or
// mnemonics) whose pick answers its id.
struct PopupItem {
  bool separator = false;
  std::string id;
  std::string label;
};
// Pops a menu of items up at the pointer over the window; a pick calls on_pick with the
// item's id on the main thread. Fails with a reason when there is nothing to show it on.
std::optional<std::string> popup_menu(Window* w, const std::vector<PopupItem>& items,
                                      std::function<void(const std::string& id)> on_pick);

}  // namespace qm::platform
