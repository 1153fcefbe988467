// Which of the framework's own operations the page of each app window may use.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

// Framework operations a page can ask for (besides commands and events).
enum class Op {
  read_window,      // label, maximized state, scale factor, inner size, resize events
  window_controls,  // close, minimize, toggle maximize
  move_resize,      // start moving / start resizing with the mouse
  on_top_and_size,  // set always-on-top, set the window's size
  folder_dialog,
  open_url,
  reveal_file,
};

// True when a page of the app's own origin in the window `label` may use op.
// Windows other than main, pip, menu and toast get nothing.
bool op_permitted(std::string_view label, Op op);
// The app's four own windows: main, pip, menu, toast. Only these reach commands.
bool is_app_window(std::string_view label);
// A second program names its own windows instead (before any window exists):
// only those get the bridge, and of the framework's operations only reading
// their own window's state.
void set_program_windows(std::vector<std::string> labels);
// Only http, https, mailto and tel addresses may be handed to the system.
bool url_in_scope(std::string_view url);
// The web view's address is a page of the app's own origin.
bool is_app_origin_uri(std::string_view uri);
// Whether an address is of the app's own scheme, whatever its host or path
// (the scheme compared without case): such a page may only load as the top
// frame of an app window.
bool is_app_scheme_uri(std::string_view uri);

}  // namespace qm::platform
