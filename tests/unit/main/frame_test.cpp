/*
 * Checks the arithmetic of the window's resize border, which works on plain numbers and needs no
 * window. A DPI gives the metrics, and from these come the edge at a point, the region with its
 * gap for the grip, and the rectangles laid over the web view. FrameState then combines size, gap
 * and window mode, and the cursor names follow from the edge.
 */
#include "main/frame.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(FrameMetrics, FollowTheDpiWithNothingBelow96) {
  // The sizes at 96 DPI are 6, 16 and 2, scaled by dpi / 96 and rounded down: at 120 the edge is
  // 7.5, so 7, and the grip 2.5, so 2. A smaller DPI, even 0, counts as 96.
  struct Row {
    int dpi, edge, corner, grip;
  } rows[] = {
      {96, 6, 16, 2}, {120, 7, 20, 2}, {144, 9, 24, 3}, {192, 12, 32, 4}, {72, 6, 16, 2}, {0, 6, 16, 2},
  };
  for (const auto& r : rows) {
    FrameMetrics m = frame_metrics(r.dpi);
    EXPECT_EQ(m.edge, r.edge) << r.dpi;
    EXPECT_EQ(m.corner, r.corner) << r.dpi;
    EXPECT_EQ(m.grip, r.grip) << r.dpi;
  }
}

TEST(BorderZone, CornersAreLShapedAndEdgesFollow) {
  const int W = 1280, H = 820;
  FrameMetrics m = frame_metrics(96);
  // A corner reaches 16 pixels along both sides but is only 6 deep, so (3, 10) is top left while
  // (10, 10) is nothing. The strips are equally wide on both sides: x of 5 and W - 6 are edges, 6
  // and W - 7 are not.
  struct Row {
    int x, y;
    Edge want;
  } rows[] = {
      {3, 10, edge_top_left},          {3, 20, edge_left},
      {10, 3, edge_top_left},          {20, 3, edge_top},
      {10, 10, edge_none},             {640, 400, edge_none},
      {W - 1, 10, edge_top_right},     {W - 10, 3, edge_top_right},
      {W - 20, 3, edge_top},           {W - 3, 20, edge_right},
      {3, H - 10, edge_bottom_left},   {10, H - 3, edge_bottom_left},
      {20, H - 3, edge_bottom},        {W - 3, H - 10, edge_bottom_right},
      {W - 10, H - 3, edge_bottom_right}, {W - 10, H - 10, edge_none},
      {W - 6, 400, edge_right},        {W - 7, 400, edge_none},
      {5, 400, edge_left},             {6, 400, edge_none},
  };
  for (const auto& r : rows) EXPECT_EQ(border_zone(r.x, r.y, W, H, m), r.want) << r.x << "," << r.y;
}

TEST(BorderZone, ScaledMetricsMoveTheBoundaries) {
  FrameMetrics m = frame_metrics(144);  // E 9, C 24
  EXPECT_EQ(border_zone(8, 23, 1000, 800, m), edge_top_left);
  EXPECT_EQ(border_zone(8, 24, 1000, 800, m), edge_left);
  EXPECT_EQ(border_zone(9, 24, 1000, 800, m), edge_none);
  EXPECT_EQ(border_zone(23, 8, 1000, 800, m), edge_top_left);
  EXPECT_EQ(border_zone(24, 8, 1000, 800, m), edge_top);
}

TEST(BorderRegion, GripHoleCutsTheRightStripOnly) {
  const int W = 1000, H = 820;
  FrameMetrics m = frame_metrics(96);
  // Gap from y 100 to 300, x from W-6 to W-2.
  EXPECT_FALSE(in_border_region(W - 6, 100, W, H, m, 100, 300));
  EXPECT_FALSE(in_border_region(W - 3, 299, W, H, m, 100, 300));
  EXPECT_TRUE(in_border_region(W - 2, 200, W, H, m, 100, 300));
  EXPECT_TRUE(in_border_region(W - 6, 99, W, H, m, 100, 300));
  EXPECT_TRUE(in_border_region(W - 6, 300, W, H, m, 100, 300));
  // Bottom equal to top: no gap.
  EXPECT_TRUE(in_border_region(W - 6, 200, W, H, m, 200, 200));
  // A gap reaching into the corners stops at C from the top and at H - C.
  EXPECT_TRUE(in_border_region(W - 6, 15, W, H, m, 0, H));
  EXPECT_FALSE(in_border_region(W - 6, 16, W, H, m, 0, H));
  EXPECT_FALSE(in_border_region(W - 6, H - 17, W, H, m, 0, H));
  EXPECT_TRUE(in_border_region(W - 6, H - 16, W, H, m, 0, H));
  // The corner squares belong to the region, the inside does not.
  EXPECT_TRUE(in_border_region(10, 10, W, H, m, 0, 0));
  EXPECT_FALSE(in_border_region(100, 100, W, H, m, 0, 0));
  EXPECT_FALSE(in_border_region(W, 10, W, H, m, 0, 0));
}

// The rectangles the frame lays over the web view take exactly the points that
// are in the region and on a zone, whatever the size, DPI and hole.
TEST(BorderInputRects, MatchRegionAndZonesEverywhere) {
  // The awkward cases are a gap reaching past the window, one whose bottom lies above its top, and
  // a 40 by 30 window whose 32-pixel corners overlap.
  struct Case {
    int w, h, dpi, top, bottom;
  } cases[] = {
      {300, 200, 96, 0, 0},     {300, 200, 96, 40, 120},  {300, 200, 144, -50, 500}, {300, 200, 192, 90, 60},
      {120, 90, 120, 10, 80},   {40, 30, 192, 0, 30},     {301, 211, 144, 17, 18},
  };
  for (const auto& c : cases) {
    FrameMetrics m = frame_metrics(c.dpi);
    auto rects = border_input_rects(c.w, c.h, m, c.top, c.bottom);
    EXPECT_LE(rects.size(), 8u);
    // Runs one pixel past each side, so a rectangle that sticks out of the window is caught too.
    for (int y = -1; y <= c.h; ++y)
      for (int x = -1; x <= c.w; ++x) {
        bool want = in_border_region(x, y, c.w, c.h, m, c.top, c.bottom) &&
                    border_zone(x, y, c.w, c.h, m) != edge_none;
        bool got = false;
        for (const auto& r : rects) got = got || r.contains(x, y);
        ASSERT_EQ(got, want) << "case " << c.w << "x" << c.h << "@" << c.dpi << " hole " << c.top << "-" << c.bottom
                             << " at " << x << "," << y;
      }
  }
}

TEST(FrameInput, LetsEveryClickThroughWhileMaximizedFullScreenOrGuarded) {
  FrameState base;
  base.width = 1280;
  base.height = 820;
  base.hole_top = 100;
  base.hole_bottom = 300;
  // The DPI was left at its default, which has to act as 96 for the counts to agree.
  EXPECT_EQ(frame_input_rects(base).size(), border_input_rects(1280, 820, frame_metrics(96), 100, 300).size());
  EXPECT_EQ(frame_edge_at(3, 400, base), edge_left);
  // 1276 lies between 1274, where the right strip begins, and 1278, where the grip's gap ends.
  EXPECT_EQ(frame_edge_at(1276, 200, base), edge_none);  // in the grip hole
  EXPECT_EQ(frame_edge_at(1278, 200, base), edge_right);  // the outer G pixels stay resizable
  struct Row {
    const char* name;
    bool maximized, fullscreen, guard;
  } rows[] = {{"maximized", true, false, false}, {"full screen", false, true, false}, {"guard", false, false, true}};
  for (const auto& r : rows) {
    FrameState s = base;
    s.maximized = r.maximized;
    s.fullscreen = r.fullscreen;
    s.guard = r.guard;
    EXPECT_TRUE(frame_input_rects(s).empty()) << r.name;
  }
  FrameState guarded = base;
  guarded.guard = true;
  EXPECT_EQ(frame_edge_at(3, 400, guarded), edge_none);
}

TEST(EdgeCursor, NamesTheCssCursorOfEachEdge) {
  // The position in the list is the edge's number, with 0 for no edge. Opposite corners share a
  // cursor, and a number past 8 gives an empty name.
  const char* want[] = {"", "ew-resize", "ew-resize", "ns-resize", "nwse-resize",
                        "nesw-resize", "ns-resize", "nesw-resize", "nwse-resize"};
  for (std::uint32_t e = 0; e <= 8; ++e) EXPECT_EQ(edge_cursor(e), want[e]) << e;
  EXPECT_EQ(edge_cursor(9), "");
}

}  // namespace
}  // namespace qm
