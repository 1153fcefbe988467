// The main window's placement: where it was, how big, whether maximized, kept
// in window.json and restored at the next start.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace qm {

// Physical pixels: the outer rectangle's corner in virtual-screen coordinates and
// the inner (client) size; with `maximized` the rectangle is the last normal one.
struct Place {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool maximized = false;
  bool operator==(const Place&) const = default;
};

// window.json's text: {"x":120,"y":80,"w":1280,"h":820,"maximized":false}.
std::string place_text(const Place& p);
// All five keys with values of their types and ranges; other keys skipped; anything else is unusable.
std::optional<Place> parse_place(std::string_view text);

// The first monitor (full rectangle, physical pixels) holding the point (x + 120, y + 12).
std::optional<std::size_t> monitor_for_place(const std::vector<platform::Rect>& monitors, const Place& p);
// The placement to restore from the file's text, or nothing for the centred default:
// unusable, smaller than 400 x 300, or off every monitor. The size is clamped to
// the chosen monitor's, so a window saved on a larger monitor still fits.
std::optional<Place> place_to_restore(const std::optional<std::string>& text,
                                      const std::vector<platform::Rect>& monitors);

// What a Moved or Resized event of a visible main window records, given the stored
// placement: while maximized the stored rectangle marked maximized; otherwise the
// rectangle read, unless it is lower than 150, narrower than 200 or lies at x < -29999.
std::optional<Place> track_candidate(const Place& stored, bool maximized, int x, int y, int w, int h,
                                    bool maximizing = false);

// The in-memory placement and its delayed save: each change bumps the generation
// and starts a saver that waits `delay` and writes only when no change came since.
class PlacementKeeper {
 public:
  using Writer = std::function<void(const std::string& text)>;
  using Sleeper = std::function<void(std::chrono::milliseconds)>;
  explicit PlacementKeeper(Writer write, std::chrono::milliseconds delay = std::chrono::milliseconds(700),
                           Sleeper sleep = nullptr);

  std::optional<Place> get();
  // Fills the placement at start (no save).
  void set(const Place& p);
  // Applies a candidate built from the stored placement under the lock; true when it changed.
  bool update(const std::function<std::optional<Place>(const Place& stored)>& candidate);
  // Writes the current placement at once; nothing when it is empty.
  void save_now();
  std::uint64_t generation() const { return generation_.load(); }
  // Waits until no saver is running (tests; and nobody else needs it).
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  void save_later(std::uint64_t gen);
  Writer write_;
  std::chrono::milliseconds delay_;
  Sleeper sleep_;
  std::mutex lock_;
  std::optional<Place> place_;
  std::atomic<std::uint64_t> generation_{0};
  std::mutex savers_lock_;
  std::condition_variable savers_cv_;
  int savers_ = 0;
};

// The main window's keeper, writing window.json.
PlacementKeeper& placement();
// The counter of placement changes, increased once per change.
std::uint64_t placement_generation();
// Set by restore_placement when the restored placement was maximized; consumed at the first show.
extern std::atomic<bool> maximize_on_show;

std::optional<std::filesystem::path> window_json_path();
// Called once by the setup hook with the still hidden main window, after frame_main_window.
void restore_placement(platform::Window* main);
// Maximizes the window at its first show when the restored placement was maximized; at most once a run.
void take_maximize_on_show(platform::Window* main);
// Every Moved and Resized event of any window; only `main` is kept, and nothing
// while the shell's full-screen guard is up (fullscreen_guard).
void track_placement(platform::Window* w, bool fullscreen_guard);
// Writes window.json now (the main window is asked to close).
void save_placement();

}  // namespace qm
