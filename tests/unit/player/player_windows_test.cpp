// The pop-out's and the menu window's rules: sizes, work areas, the aspect lock's resize
// rule, the menu's place at the pointer, the menu state and the native menu's entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "player/menu_window.h"
#include "player/pip.h"
#include "player/window_commands.h"

namespace {

using qm::EdgeRect;
using qm::platform::MonitorInfo;
using qm::platform::Rect;

constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
constexpr auto kMin = std::numeric_limits<std::int32_t>::min();

TEST(PipSize, ClampedToTheBoundsAndRounded) {
  struct Case {
    double w, h;
    int want_w, want_h;
  } cases[] = {
      {100, 50, 200, 112}, {5000, 5000, 4000, 4000}, {640.4, 360.5, 640, 361}, {NAN, NAN, 200, 112},
      {-1e9, 1e12, 200, 4000}, {200, 112, 200, 112},
  };
  for (const auto& c : cases) {
    auto s = qm::clamp_pip_size(c.w, c.h);
    EXPECT_EQ(s.width, c.want_w) << c.w;
    EXPECT_EQ(s.height, c.want_h) << c.h;
  }
}

TEST(PipWorkArea, MovedFullyInsideItsMonitorsWorkArea) {
  // Two monitors side by side; the first has a 40 px panel at the bottom.
  std::vector<MonitorInfo> mons = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1},
      {{1920, 0, 1280, 1024}, {1920, 30, 1280, 994}, 1},
  };
  struct Case {
    Rect outer;
    std::optional<qm::platform::Point> want;
  } cases[] = {
      {{100, 100, 640, 360}, std::nullopt},                 // inside already: not moved
      {{1500, 900, 640, 360}, qm::platform::Point{1280, 680}},  // mostly on the first: pushed up from the panel
      {{1700, 900, 640, 360}, qm::platform::Point{1920, 664}},  // mostly on the second: into its area
      {{-300, -50, 640, 360}, qm::platform::Point{0, 0}},
      {{5000, 5000, 640, 360}, qm::platform::Point{2560, 664}},  // on no monitor: the nearest one
  };
  for (const auto& c : cases) {
    auto got = qm::keep_inside_work_area(mons, c.outer);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.outer.x << "," << c.outer.y;
    if (got) {
      EXPECT_EQ(got->x, c.want->x) << c.outer.x;
      EXPECT_EQ(got->y, c.want->y) << c.outer.y;
    }
  }
  EXPECT_FALSE(qm::keep_inside_work_area({}, {10, 10, 300, 200}));
  // At scale 2 the monitors' physical pixels are halved to the window's logical ones.
  std::vector<MonitorInfo> hidpi = {{{0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2}};
  auto p = qm::keep_inside_work_area(hidpi, {1700, 900, 400, 225});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 1520);
  EXPECT_EQ(p->y, 815);
  // A window larger than the area keeps its left and top on the area's.
  auto big = qm::inside_work_area({-10, -10, 3000, 2000}, {0, 0, 1920, 1040});
  EXPECT_EQ(big.x, 0);
  EXPECT_EQ(big.y, 0);
}

TEST(AspectRule, SidesAndCornersKeepTheShape) {
  const double r169 = 16.0 / 9.0;
  // The right edge dragged to a width of 800 gives 450; a corner to 700 by 500 gives 889 by 500.
  EXPECT_EQ(qm::aspect_rect("e", {100, 100, 900, 300}, r169), (EdgeRect{100, 100, 900, 550}));
  EXPECT_EQ(qm::aspect_rect("se", {100, 100, 800, 600}, r169), (EdgeRect{100, 100, 989, 600}));
  // Top and bottom sides set the width from the height.
  EXPECT_EQ(qm::aspect_rect("s", {0, 0, 100, 450}, r169), (EdgeRect{0, 0, 800, 450}));
  EXPECT_EQ(qm::aspect_rect("n", {0, 50, 100, 500}, r169), (EdgeRect{0, 50, 800, 500}));
  // The left side: the bottom follows; the left edge stays where it was dragged.
  EXPECT_EQ(qm::aspect_rect("w", {200, 0, 1000, 10}, r169), (EdgeRect{200, 0, 1000, 450}));
  // Corners anchor the opposite corner.
  EXPECT_EQ(qm::aspect_rect("nw", {100, 100, 800, 600}, r169), (EdgeRect{-89, 100, 800, 600}));
  EXPECT_EQ(qm::aspect_rect("ne", {100, 100, 800, 600}, r169), (EdgeRect{100, 100, 989, 600}));
  EXPECT_EQ(qm::aspect_rect("sw", {100, 100, 1700, 600}, r169), (EdgeRect{100, 100, 1700, 1000}));
  EXPECT_EQ(qm::aspect_rect("nw", {100, 100, 1700, 600}, r169), (EdgeRect{100, -300, 1700, 600}));
  // Halves go away from zero: 5 / 2 = 2.5 -> 3, and -2.5 -> -3 on the far side.
  EXPECT_EQ(qm::aspect_rect("e", {0, 0, 5, 0}, 2.0), (EdgeRect{0, 0, 5, 3}));
  EXPECT_EQ(qm::aspect_rect("e", {0, -10, -5, 0}, 2.0), (EdgeRect{0, -10, -5, -13}));
  // Results saturate into 32-bit integers.
  EXPECT_EQ(qm::aspect_rect("e", {0, kMax - 10, 2000000000, 0}, 0.001).bottom, kMax);
  EXPECT_EQ(qm::aspect_rect("s", {kMin + 5, 0, 0, 2000000000}, 1e6).right, kMax);
  EXPECT_EQ(qm::aspect_rect("nw", {0, 0, 10, 10}, 1e-12).top, kMin);
  // No ratio: unchanged.
  EXPECT_EQ(qm::aspect_rect("se", {1, 2, 3, 4}, 0), (EdgeRect{1, 2, 3, 4}));
  EXPECT_EQ(qm::aspect_rect("se", {1, 2, 3, 4}, NAN), (EdgeRect{1, 2, 3, 4}));
}

TEST(AspectRule, LockedDragKeepsTheLeastSizeBeforeTheRule) {
  const double r169 = 16.0 / 9.0;
  Rect r = qm::locked_drag_rect("e", {10, 20, 800, 37}, r169);
  EXPECT_EQ(r.width, 800);
  EXPECT_EQ(r.height, 450);
  // Shrunk to a sliver from the top: held at 112 tall, then widened to the shape, the bottom kept.
  r = qm::locked_drag_rect("n", {10, 500, 640, 3}, r169);
  EXPECT_EQ(r.height, 112);
  EXPECT_EQ(r.y + r.height, 503);
  EXPECT_EQ(r.width, 199);
  // From the left: at least 200 wide with the right edge in place.
  r = qm::locked_drag_rect("w", {700, 0, 20, 360}, r169);
  EXPECT_EQ(r.x + r.width, 720);
  EXPECT_EQ(r.width, 200);
  EXPECT_EQ(r.height, 113);
}

TEST(AspectRule, RatioTakenAtTheDragsStartOnlyWithTheLock) {
  qm::pip_aspect_lock.store(false);
  EXPECT_EQ(qm::take_drag_ratio({0, 0, 1600, 900}), 0);
  qm::pip_aspect_lock.store(true);
  EXPECT_DOUBLE_EQ(qm::take_drag_ratio({0, 0, 1600, 900}), 16.0 / 9.0);
  EXPECT_DOUBLE_EQ(qm::pip_drag_ratio.load(), 16.0 / 9.0);
  EXPECT_EQ(qm::take_drag_ratio({0, 0, 1600, 0}), 0);
  qm::pip_aspect_lock.store(false);
}

TEST(MenuPlace, CornerAtTheMouseAndKeptOnItsMonitor) {
  std::vector<MonitorInfo> mons = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1},
                                   {{1920, -200, 1280, 1024}, {1920, -200, 1280, 1024}, 1}};
  struct Case {
    qm::platform::Point cursor;
    double w, h;
    Rect want;
    bool on_left;
  } cases[] = {
      {{500, 400}, 240, 300, {480, 380, 240, 300}, false},
      // past the right edge: the window's right part at the mouse
      {{1800, 400}, 240, 300, {1580, 380, 240, 300}, true},
      // past the bottom edge (the whole monitor, not its work area): it ends at the mouse
      {{500, 1000}, 240, 300, {480, 720, 240, 300}, false},
      {{500, 1060}, 240, 300, {480, 780, 240, 300}, false},
      // taller than the room above the mouse: never above the monitor's top
      {{2000, -100}, 240, 1500, {1980, -200, 240, 1500}, false},
      // near the left edge: never left of it
      {{5, 400}, 240, 300, {0, 380, 240, 300}, false},
  };
  for (const auto& c : cases) {
    auto p = qm::place_menu(c.cursor, mons, 1.0, c.w, c.h, 20);
    EXPECT_EQ(p.rect.x, c.want.x) << c.cursor.x << "," << c.cursor.y;
    EXPECT_EQ(p.rect.y, c.want.y) << c.cursor.x << "," << c.cursor.y;
    EXPECT_EQ(p.rect.width, c.want.width);
    EXPECT_EQ(p.rect.height, c.want.height);
    EXPECT_EQ(p.on_left, c.on_left) << c.cursor.x;
  }
}

TEST(MenuPlace, ScaleRoundsSizeUpAndPadToNearestAndNoMonitorKeepsNothingInside) {
  std::vector<MonitorInfo> hidpi = {{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 2}};
  auto p = qm::place_menu({1000, 1000}, hidpi, 1.0, 100.2, 50.5, 20.25);
  EXPECT_EQ(p.rect.width, 201);
  EXPECT_EQ(p.rect.height, 101);
  EXPECT_EQ(p.rect.x, 1000 - 41);  // 40.5 rounds away from zero
  EXPECT_DOUBLE_EQ(p.scale, 2.0);
  // No monitor holds the cursor: the window's scale, no bounds, never on the left.
  auto q = qm::place_menu({99999, 99999}, hidpi, 1.5, 100, 100, 20);
  EXPECT_EQ(q.rect.x, 99999 - 30);
  EXPECT_EQ(q.rect.width, 150);
  EXPECT_FALSE(q.on_left);
  auto none = qm::place_menu({kMax, kMax}, {}, 1.0, 1e12, 1e12, 20);
  EXPECT_EQ(none.rect.width, kMax);
  EXPECT_EQ(none.rect.x, kMax - 20);
}

TEST(MenuStateTest, NewestMenuShowsOnceThePageIsReady) {
  qm::MenuState s;
  EXPECT_FALSE(s.ask({{"items", {1}}}, "pip", {10, 20}));
  EXPECT_FALSE(s.ask({{"items", {2}}}, "pip", {30, 40}));
  auto shown = s.mark_ready();
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["items"][0], 2);
  EXPECT_EQ(s.cursor().x, 30);
  EXPECT_TRUE(s.ask({{"items", {3}}}, "main", {1, 2}));
  EXPECT_EQ(s.owner(), "main");
  qm::MenuState fresh;
  EXPECT_FALSE(fresh.mark_ready());
  EXPECT_TRUE(fresh.ready());
}

TEST(NativeMenu, EntriesNeedIdAndLabelAndPicksNeedThePrefix) {
  std::vector<qm::PipMenuItem> items = {
      {std::string("0"), std::string("Save & share"), false},
      {std::nullopt, std::string("No id"), false},
      {std::string("1"), std::nullopt, false},
      {std::nullopt, std::nullopt, true},
      {std::string("2"), std::string("_Under"), false},
  };
  auto e = qm::pip_menu_entries(items);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].id, "ctx:0");
  EXPECT_EQ(e[0].label, "Save & share");  // shown as it stands by a plain label
  EXPECT_TRUE(e[1].separator);
  EXPECT_EQ(e[2].id, "ctx:2");
  EXPECT_EQ(qm::pip_menu_pick("ctx:7"), std::optional<std::string>("7"));
  EXPECT_EQ(qm::pip_menu_pick("ctx:"), std::optional<std::string>(""));
  EXPECT_FALSE(qm::pip_menu_pick("other:7"));
  EXPECT_FALSE(qm::pip_menu_pick("ctx"));
  auto item = qm::pip_menu_item_from_json({{"id", "4"}, {"label", nullptr}});
  EXPECT_EQ(item.id, std::optional<std::string>("4"));
  EXPECT_FALSE(item.label);
  EXPECT_FALSE(item.sep);
  EXPECT_THROW(qm::pip_menu_item_from_json({{"sep", "yes"}}), qm::ArgError);
  EXPECT_THROW(qm::pip_menu_item_from_json(qm::json::array()), qm::ArgError);
}

TEST(PlayerWindows, PopOutAndMenuWindowOptions) {
  auto o = qm::pip_window_options(10, 20, 480, 270, std::string("controller"), "hosts");
  EXPECT_EQ(o.label, "pip");
  EXPECT_EQ(o.page, "index.html");
  EXPECT_TRUE(o.keep_above);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.decorated);
  EXPECT_EQ(o.min_width, 200);
  EXPECT_EQ(o.min_height, 112);
  ASSERT_EQ(o.init_scripts.size(), 3u);
  EXPECT_EQ(o.init_scripts[1].source, "window.__QM_PIP__ = true;");
  EXPECT_FALSE(o.init_scripts[1].all_frames);
  EXPECT_TRUE(o.init_scripts[2].all_frames);
  auto m = qm::menu_window_options(false);
  EXPECT_FALSE(m.visible);
  EXPECT_FALSE(m.transparent);
  EXPECT_EQ(m.background.a, 255);
  EXPECT_EQ(m.init_scripts[0].source, "window.__QM_SEE_THROUGH__ = false;");
  auto see = qm::menu_window_options(true);
  EXPECT_TRUE(see.transparent);
  EXPECT_EQ(see.background.a, 0);
}

}  // namespace
