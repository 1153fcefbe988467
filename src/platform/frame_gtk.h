// Resize edges for an undecorated window: input-only child windows laid over the
// web view that take the pointer only where the app says, show the resize cursor
// and hand a press to the window manager as a resize (gtk_window_begin_resize_drag).
// Main thread unless it says otherwise.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace qm::platform {

// Window state as the frame sees it, sizes in physical pixels.
struct FrameLayout {
  int width = 0, height = 0;
  int dpi = 96;
  bool maximized = false;
  bool fullscreen = false;
};

// Edges with the numbering 1 left, 2 right, 3 top, 4 top-left, 5 top-right,
// 6 bottom, 7 bottom-left, 8 bottom-right; 0 none.
struct FrameHooks {
  // Where the frame takes the pointer (physical pixels of the client area); empty lets every click through.
  std::function<std::vector<Rect>(const FrameLayout&)> input_rects;
  // The edge a point (physical pixels) resizes, 0 for none.
  std::function<unsigned(int x, int y, const FrameLayout&)> edge_at;
  // The pointer's shape over an edge, a CSS cursor name ("nwse-resize").
  std::function<std::string(unsigned edge)> cursor_name;
  std::function<void(unsigned edge)> resize_started;
  // After a resize the window manager ran has let go of the pointer.
  std::function<void()> resize_ended;
};

// Lays the frame over the window for its lifetime.
void install_frame(Window* w, FrameHooks hooks);
// Asks every installed frame to recompute its shape (any thread).
void refresh_frames();
// The window's DPI in physical pixels: the desktop's text DPI times the scale factor.
int window_dpi(const Window* w);

}  // namespace qm::platform
