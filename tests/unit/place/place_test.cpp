/*
 * Follows a window's place from the moves and resizes worth tracking, through the delayed save, to
 * the record that is read back and checked against the monitors present. place_text and
 * parse_place are the two ends of the stored JSON. place_to_restore and monitor_for_place decide
 * whether a record still fits the screens, and track_candidate which window events count.
 * PlacementKeeper holds the current place and writes it after a pause, so a burst of changes ends
 * in one write. Gate replaces that pause where a test must control it, and Writes collects what
 * was saved.
 */
#include "place/place.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace qm {
namespace {

TEST(PlaceText, IsCompactInFieldOrder) {
  EXPECT_EQ(place_text({120, 80, 1280, 820, false}), R"({"x":120,"y":80,"w":1280,"h":820,"maximized":false})");
  EXPECT_EQ(place_text({-1920, -5, 400, 300, true}), R"({"x":-1920,"y":-5,"w":400,"h":300,"maximized":true})");
}

TEST(ParsePlace, AcceptsOnlyWholeRecords) {
  // An empty `want` means the text is refused whole; no field gets a default. Key order is free
  // and unknown keys are ignored. Parsing checks number ranges only, so 399x299 and even a height
  // of 0 pass here, while place_to_restore turns them down.
  struct Row {
    const char* text;
    std::optional<Place> want;
  } rows[] = {
      {R"({"x":120,"y":80,"w":1280,"h":820,"maximized":false})", Place{120, 80, 1280, 820, false}},
      {R"({"maximized":true,"h":299,"w":399,"y":-3,"x":-7})", Place{-7, -3, 399, 299, true}},
      {R"({"x":1,"y":2,"w":500,"h":400,"maximized":false,"extra":[1]})", Place{1, 2, 500, 400, false}},
      {R"({"x":2147483647,"y":-2147483648,"w":4294967295,"h":0,"maximized":false})",
       Place{2147483647, -2147483648, 4294967295u, 0, false}},
      {R"({"x":120,"y":80,"w":1280,"h":820})", std::nullopt},                        // no maximized
      {R"({"x":120,"y":80,"w":-5,"h":820,"maximized":false})", std::nullopt},         // negative width
      {R"({"x":120,"y":80,"w":1280.5,"h":820,"maximized":false})", std::nullopt},     // fractional
      {R"({"x":120.0,"y":80,"w":1280,"h":820,"maximized":false})", std::nullopt},     // a float is no integer
      {R"({"x":2147483648,"y":80,"w":1280,"h":820,"maximized":false})", std::nullopt}, // past i32
      {R"({"x":1,"y":80,"w":4294967296,"h":820,"maximized":false})", std::nullopt},   // past u32
      {R"({"x":"1","y":80,"w":1280,"h":820,"maximized":false})", std::nullopt},
      {R"({"x":1,"y":80,"w":1280,"h":820,"maximized":"false"})", std::nullopt},
      {R"({"x":1,"y":80,"w":1280,"h":820,"maximized":false} trailing)", std::nullopt},
      {R"([120,80,1280,820,false])", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_place(r.text), r.want) << r.text;
}

TEST(PlaceToRestore, NeedsSizeAndAMonitorUnderTheTitleArea) {
  std::vector<platform::Rect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  auto file = [](int x, int y, int w, int h, bool m = false) { return place_text({x, y, unsigned(w), unsigned(h), m}); };
  // The point tested is 120 right of and 12 below the window's corner. From -120,-12 it is 0,0, on
  // the first monitor; from -121 or -13 it is at -1, off it. From 1900,10 it is 2020,22 on the
  // second monitor, which cuts 1600x1200 to 1280x1024 but leaves the position alone. Sizes need at
  // least 400x300.
  struct Row {
    std::optional<std::string> text;
    std::optional<Place> want;
  } rows[] = {
      {file(100, 100, 1280, 820), Place{100, 100, 1280, 820, false}},
      {file(100, 100, 399, 820), std::nullopt},
      {file(100, 100, 1280, 299), std::nullopt},
      {file(100, 100, 400, 300, true), Place{100, 100, 400, 300, true}},
      // Up to 120 px left of a monitor and 12 px above it still counts.
      {file(-120, -12, 800, 600), Place{-120, -12, 800, 600, false}},
      {file(-121, 0, 800, 600), std::nullopt},
      {file(0, -13, 800, 600), std::nullopt},
      // The point lands on the second monitor; a size bigger than that monitor is cut to it.
      {file(1900, 10, 1600, 1200), Place{1900, 10, 1280, 1024, false}},
      // Off every monitor (one was removed).
      {file(3300, 10, 800, 600), std::nullopt},
      {std::nullopt, std::nullopt},
      {std::string("{}"), std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(place_to_restore(r.text, screens), r.want) << r.text.value_or("(none)");
  // With no monitors at all even a good record isn't restored.
  EXPECT_EQ(place_to_restore(file(100, 100, 1280, 820), {}), std::nullopt);
}

TEST(MonitorForPlace, FirstMonitorHoldingThePointWithRightAndBottomExcluded) {
  // The third monitor overlaps both others, so each point that is found lies on two of them and
  // the lower index has to win.
  std::vector<platform::Rect> screens = {{0, 0, 1000, 800}, {1000, 0, 1000, 800}, {0, 0, 2000, 800}};
  EXPECT_EQ(monitor_for_place(screens, {879, 0, 500, 500, false}), 0u);
  // 880 + 120 = 1000 is just past the first monitor, whose last column is 999, and is the first
  // column of the second.
  EXPECT_EQ(monitor_for_place(screens, {880, 0, 500, 500, false}), 1u);
  EXPECT_EQ(monitor_for_place(screens, {0, 787, 500, 500, false}), 0u);
  // 788 + 12 = 800 is below every monitor here, as their last row is 799.
  EXPECT_EQ(monitor_for_place(screens, {0, 788, 500, 500, false}), std::nullopt);
}

TEST(TrackCandidate, FiltersTinyOffscreenAndKeepsTheNormalRectWhenMaximized) {
  Place stored{10, 20, 1280, 820, false};
  // A maximized window reports the size of the screen, so only the flag is taken over. The stored
  // 1280x820 at 10,20 stays as the size to go back to.
  EXPECT_EQ(track_candidate(stored, true, 0, 0, 3000, 2000), (Place{10, 20, 1280, 820, true}));
  EXPECT_EQ(track_candidate(stored, false, 50, 60, 900, 700), (Place{50, 60, 900, 700, false}));
  // Tracking takes sizes from 200x150 up, a lower bar than the 400x300 asked for when restoring.
  EXPECT_EQ(track_candidate(stored, false, 50, 60, 199, 700), std::nullopt);
  EXPECT_EQ(track_candidate(stored, false, 50, 60, 200, 149), std::nullopt);
  EXPECT_EQ(track_candidate(stored, false, 50, 60, 200, 150), (Place{50, 60, 200, 150, false}));
  // Windows parks minimized windows at -32000,-32000. A place as far out as -29999 still counts,
  // as the last line shows.
  EXPECT_EQ(track_candidate(stored, false, -32000, -32000, 900, 700), std::nullopt);
  // Moved to the corner by the window manager before the maximized state arrives.
  EXPECT_EQ(track_candidate(stored, false, 0, 0, 1280, 820, true), std::nullopt);
  // The last argument makes no difference once the window is reported maximized.
  EXPECT_EQ(track_candidate(stored, true, 0, 0, 1280, 820, true), (Place{10, 20, 1280, 820, true}));
  EXPECT_EQ(track_candidate(stored, false, -29999, 0, 900, 700), (Place{-29999, 0, 900, 700, false}));
}

// A sleep the test lets go of: each saver waits in it until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  // Ignores the duration asked for. The sleeper counts itself before it waits, so
  // wait_for_sleepers sees it as held. `open` is not closed again, so a saver that arrives after
  // the release goes straight through.
  void sleep(std::chrono::milliseconds) {
    std::unique_lock<std::mutex> g(m);
    ++waiting;
    cv.notify_all();
    cv.wait(g, [this] { return open; });
  }
  // Counts every sleeper that ever came, as `waiting` doesn't go down. Gives up with false after
  // ten seconds.
  bool wait_for_sleepers(int n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
};

// The keeper may write from a saver's thread, hence the lock. Tests read `texts` without it, after
// wait_idle or a direct save_now has returned.
struct Writes {
  std::mutex m;
  std::vector<std::string> texts;
  void add(const std::string& t) {
    std::lock_guard<std::mutex> g(m);
    texts.push_back(t);
  }
};

TEST(PlacementKeeper, TenChangesInABurstWriteOnceWithTheLast) {
  Gate gate;
  Writes writes;
  // Declared after `gate` and `writes` and so destroyed before them, which matters because its
  // callbacks refer to both.
  PlacementKeeper k([&](const std::string& t) { writes.add(t); }, std::chrono::milliseconds(700),
                    [&](std::chrono::milliseconds d) { gate.sleep(d); });
  k.set({0, 0, 1000, 700, false});
  // Each step moves x, so each counts as a change and starts a saver of its own; width and height
  // carry over from the current place. The set before it doesn't raise the generation, which ends
  // at 10.
  for (int i = 1; i <= 10; ++i)
    EXPECT_TRUE(k.update([&](const Place& p) { return std::optional<Place>(Place{i, 0, p.w, p.h, false}); }));
  EXPECT_EQ(k.generation(), 10u);
  // All ten savers must be asleep before any is let go; otherwise an early one could write a place
  // from the middle of the burst.
  ASSERT_TRUE(gate.wait_for_sleepers(10));
  gate.release();
  ASSERT_TRUE(k.wait_idle(std::chrono::seconds(10)));
  ASSERT_EQ(writes.texts.size(), 1u);
  EXPECT_EQ(writes.texts[0], place_text({10, 0, 1000, 700, false}));
}

TEST(PlacementKeeper, UnchangedOrRefusedCandidatesStartNoSaver) {
  Writes writes;
  PlacementKeeper k([&](const std::string& t) { writes.add(t); }, std::chrono::milliseconds(1));
  // Empty until restored: nothing is tracked and nothing saved.
  EXPECT_FALSE(k.update([](const Place&) { return std::optional<Place>(Place{1, 1, 500, 500, false}); }));
  k.save_now();
  EXPECT_TRUE(writes.texts.empty());
  k.set({5, 5, 800, 600, false});
  // Handing back the same place is no change, and an empty candidate is a refusal. Neither raises
  // the generation.
  EXPECT_FALSE(k.update([](const Place& p) { return std::optional<Place>(p); }));
  EXPECT_FALSE(k.update([](const Place&) { return std::optional<Place>(); }));
  EXPECT_EQ(k.generation(), 0u);
  // A save on close writes at once.
  k.save_now();
  ASSERT_EQ(writes.texts.size(), 1u);
  EXPECT_EQ(writes.texts[0], place_text({5, 5, 800, 600, false}));
}

TEST(PlacementKeeper, ChangesApartEachWrite) {
  Writes writes;
  PlacementKeeper k([&](const std::string& t) { writes.add(t); }, std::chrono::milliseconds(1));
  k.set({0, 0, 800, 600, false});
  k.update([](const Place& p) { return std::optional<Place>(Place{1, 0, p.w, p.h, false}); });
  // Waiting here splits the changes into two bursts. Without it both could fall into one delay and
  // be written once.
  ASSERT_TRUE(k.wait_idle(std::chrono::seconds(10)));
  k.update([](const Place& p) { return std::optional<Place>(Place{2, 0, p.w, p.h, true}); });
  ASSERT_TRUE(k.wait_idle(std::chrono::seconds(10)));
  ASSERT_EQ(writes.texts.size(), 2u);
  EXPECT_EQ(writes.texts[1], place_text({2, 0, 800, 600, true}));
}

}  // namespace
}  // namespace qm
