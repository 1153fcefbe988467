// The main window's own frame: resize edges and corners laid over the web view
// (the window has no decorations), the gap left for the page's scrollbar grip,
// and the `sizing` event that tells the page when a resize starts and ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qm {

namespace platform {
class Window;
}

// Edge of the resize in progress: 0 none, then left, right, top, top-left,
// top-right, bottom, bottom-left, bottom-right (1 to 8).
extern std::atomic<std::uint32_t> resize_edge;
// The band of the right resize strip left free for the page's scrollbar grip,
// in physical pixels of the client area; no gap unless bottom > top. Written by `grip_hole`.
extern std::atomic<std::int32_t> grip_hole_top;
extern std::atomic<std::int32_t> grip_hole_bottom;
// Set while a window enters or has just left full screen: the frame lets every click through.
extern std::atomic<bool> fullscreen_guard;

enum Edge : std::uint32_t {
  edge_none = 0,
  edge_left = 1,
  edge_right = 2,
  edge_top = 3,
  edge_top_left = 4,
  edge_top_right = 5,
  edge_bottom = 6,
  edge_bottom_left = 7,
  edge_bottom_right = 8,
};

// Physical-pixel sizes of the frame at a DPI (below 97 counts as 96).
struct FrameMetrics {
  int edge = 6;    // E: thickness of the edge strips
  int corner = 16; // C: length of each leg of the L-shaped corners
  int grip = 2;    // G: width of the right strip that stays resizable beside the grip hole
};
FrameMetrics frame_metrics(int dpi);

// Which edge a point of the client area (physical pixels, window w x h) resizes;
// edge_none inside the corner squares but off their L, and away from the edges.
Edge border_zone(int x, int y, int w, int h, const FrameMetrics& m);

// The border's shape: the four strips and the four corner squares, minus the grip
// hole (cut off at C from the top and bottom, keeping the outer G pixels).
bool in_border_region(int x, int y, int w, int h, const FrameMetrics& m, std::int32_t hole_top,
                      std::int32_t hole_bottom);

// Rectangles (left, top, right, bottom; right and bottom exclusive) whose union is
// exactly where the border takes the pointer: inside the region and on a zone.
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
std::vector<PixelRect> border_input_rects(int w, int h, const FrameMetrics& m, std::int32_t hole_top,
                                          std::int32_t hole_bottom);

// Everything the frame's shape depends on at one moment (physical pixels).
struct FrameState {
  int width = 0, height = 0, dpi = 96;
  bool maximized = false, fullscreen = false;
  bool guard = false;  // fullscreen_guard
  std::int32_t hole_top = 0, hole_bottom = 0;
};
// Where the frame takes the pointer: nothing while maximized, in full screen or
// under the guard (every click goes to the page), else border_input_rects.
std::vector<PixelRect> frame_input_rects(const FrameState& s);
// The edge a press at a point resizes: a zone inside the region, none under the guard.
Edge frame_edge_at(int x, int y, const FrameState& s);

// The CSS cursor name of an edge, the `sizing` payload ("ew-resize" ...); "" for none.
std::string_view edge_cursor(std::uint32_t edge);

// Shapes the main window's frame; called once by the setup hook after the window is built.
// A second call does nothing. Never fails.
void frame_main_window(platform::Window* main);

// Recomputes the frame's shape (after the grip hole changed); any thread.
void refresh_main_frame();

}  // namespace qm
