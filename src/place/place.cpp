/*
 * Carries the main window's placement between runs. At start, restore_placement reads the saved
 * text, checks it against the monitors and fills the keeper; later window events go through
 * track_placement into PlacementKeeper::update, which starts a delayed save on a thread of its
 * own. The keeper must be filled first, because update ignores changes while it is empty. Places
 * are held in physical pixels and converted by the window's scale wherever they meet the platform
 * calls.
 */
#include "place/place.h"

#include <algorithm>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/json_read.h"
#include "platform/monitors.h"

namespace qm {

using json = nlohmann::json;

std::string place_text(const Place& p) {
  // The ordered type writes the keys in the order they are assigned; the plain json type would
  // sort them by name.
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["x"] = p.x;
  o["y"] = p.y;
  o["w"] = p.w;
  o["h"] = p.h;
  o["maximized"] = p.maximized;
  return o.dump();
}

namespace {

// Unsigned values are tested first because is_number_integer is true for them too, and a large one
// read as int64 could turn negative. For a 32-bit unsigned T, 4294967295 passes while -5 fails the
// lower bound.
template <class T>
std::optional<T> whole(const json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return std::nullopt;
    return static_cast<T>(n);
  }
  return std::nullopt;  // fractions, strings and the rest
}

}  // namespace

std::optional<Place> parse_place(std::string_view text) {
  json v = platform::read_json(text);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto field = [&](const char* k) -> const json* {
    auto it = v.find(k);
    return it == v.end() ? nullptr : &*it;
  };
  const json *x = field("x"), *y = field("y"), *w = field("w"), *h = field("h"), *m = field("maximized");
  if (!x || !y || !w || !h || !m || !m->is_boolean()) return std::nullopt;
  auto px = whole<std::int32_t>(*x), py = whole<std::int32_t>(*y);
  auto pw = whole<std::uint32_t>(*w), ph = whole<std::uint32_t>(*h);
  if (!px || !py || !pw || !ph) return std::nullopt;
  return Place{*px, *py, *pw, *ph, m->get<bool>()};
}

std::optional<std::size_t> monitor_for_place(const std::vector<platform::Rect>& monitors, const Place& p) {
  // The sums are 64-bit so that an x near the int limit cannot overflow. Right and bottom edges
  // are exclusive: with two 1920 px wide monitors side by side from 0, x = 1800 gives 1920, which
  // belongs to the second.
  std::int64_t px = static_cast<std::int64_t>(p.x) + 120, py = static_cast<std::int64_t>(p.y) + 12;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const platform::Rect& r = monitors[i];
    if (px >= r.x && px < static_cast<std::int64_t>(r.x) + r.width && py >= r.y &&
        py < static_cast<std::int64_t>(r.y) + r.height)
      return i;
  }
  return std::nullopt;
}

std::optional<Place> place_to_restore(const std::optional<std::string>& text,
                                      const std::vector<platform::Rect>& monitors) {
  if (!text) return std::nullopt;
  auto p = parse_place(*text);
  // The minimum applies to the saved size, before it is cut down to the monitor.
  if (!p || p->w < 400 || p->h < 300) return std::nullopt;
  auto i = monitor_for_place(monitors, *p);
  if (!i) return std::nullopt;
  const platform::Rect& m = monitors[*i];
  p->w = std::min<std::uint32_t>(p->w, static_cast<std::uint32_t>(std::max(m.width, 0)));
  p->h = std::min<std::uint32_t>(p->h, static_cast<std::uint32_t>(std::max(m.height, 0)));
  return p;
}

std::optional<Place> track_candidate(const Place& stored, bool maximized, int x, int y, int w, int h,
                                    bool maximizing) {
  if (maximized) {
    // The stored rectangle is kept so that the normal size survives a run that ends maximized.
    Place c = stored;
    c.maximized = true;
    return c;
  }
  // The window manager's own move on the way to maximized is not the user's normal place.
  if (maximizing) return std::nullopt;
  auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
  if (uh < 150 || uw < 200 || x < -29999) return std::nullopt;
  return Place{x, y, uw, uh, false};
}

PlacementKeeper::PlacementKeeper(Writer write, std::chrono::milliseconds delay, Sleeper sleep)
    : write_(std::move(write)), delay_(delay), sleep_(std::move(sleep)) {
  // Calling an empty std::function throws, so a missing sleeper becomes a real sleep.
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

std::optional<Place> PlacementKeeper::get() {
  std::lock_guard<std::mutex> g(lock_);
  return place_;
}

void PlacementKeeper::set(const Place& p) {
  std::lock_guard<std::mutex> g(lock_);
  place_ = p;
}

// The candidate runs with lock_ held, so it must not call get, set or update on this keeper: the
// mutex is not recursive. An unchanged placement returns false and starts no saver.
bool PlacementKeeper::update(const std::function<std::optional<Place>(const Place& stored)>& candidate) {
  std::uint64_t gen = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!place_) return false;
    std::optional<Place> c = candidate(*place_);
    if (!c || *c == *place_) return false;
    place_ = *c;
  }
  // Raised only after the new placement is stored, so the saver with the newest number finds it in
  // place.
  gen = generation_.fetch_add(1) + 1;
  {
    std::lock_guard<std::mutex> g(savers_lock_);
    // Counted before the thread starts, so a wait_idle right after update already sees this saver.
    ++savers_;
  }
  // The detached thread uses this, so the keeper must outlive its savers.
  std::thread([this, gen] { save_later(gen); }).detach();
  return true;
}

void PlacementKeeper::save_later(std::uint64_t gen) {
  sleep_(delay_);
  // Only the newest saver writes. With a 700 ms delay, changes at 0, 300 and 600 ms get numbers 1,
  // 2 and 3; the savers waking at 700 and 1000 see 3 and skip, and the one at 1300 writes.
  if (generation_.load() == gen) save_now();
  std::lock_guard<std::mutex> g(savers_lock_);
  // Lowered after the write, so wait_idle covers the writing too.
  --savers_;
  savers_cv_.notify_all();
}

void PlacementKeeper::save_now() {
  // Works on a copy, so lock_ is not held during the write.
  std::optional<Place> p = get();
  if (!p) return;
  write_(place_text(*p));
}

bool PlacementKeeper::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(savers_lock_);
  // False means the limit passed with savers still running.
  return savers_cv_.wait_for(g, limit, [this] { return savers_ == 0; });
}

std::optional<std::filesystem::path> window_json_path() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "window.json";
}

PlacementKeeper& placement() {
  // Savers may still run while the process ends, so the keeper is never destroyed.
  static PlacementKeeper* keeper = new PlacementKeeper([](const std::string& text) {
    if (auto path = window_json_path()) platform::write_file_atomic(*path, text);
  });
  return *keeper;
}

std::uint64_t placement_generation() { return placement().generation(); }

std::atomic<bool> maximize_on_show{false};

namespace {

// Drops any fraction and never goes below 1, so callers can divide by the result.
int scale_of(const platform::Window* w) {
  double s = platform::scale_factor(w);
  return s >= 1 ? static_cast<int>(s) : 1;
}

}  // namespace

void restore_placement(platform::Window* main) {
  if (!main) return;
  std::optional<std::string> text;
  if (auto path = window_json_path()) text = platform::read_file(*path);
  std::vector<platform::Rect> screens;
  for (const auto& m : platform::monitors()) screens.push_back(m.geometry);
  int s = scale_of(main);
  if (auto p = place_to_restore(text, screens)) {
    platform::set_inner_size(main, static_cast<int>(p->w) / s, static_cast<int>(p->h) / s);
    platform::move_to(main, p->x / s, p->y / s);
    // Only noted here; take_maximize_on_show does the maximizing.
    maximize_on_show.store(p->maximized);
    // The keeper gets the undivided physical values: at scale 2 an x of 121 moves the window to
    // 60, yet 121 stays stored.
    placement().set(*p);
    return;
  }
  platform::Rect outer = platform::outer_rect(main), inner = platform::inner_rect(main);
  // Without a usable size the keeper stays empty.
  if (inner.width <= 0 || inner.height <= 0) return;
  placement().set(Place{outer.x * s, outer.y * s, static_cast<std::uint32_t>(inner.width * s),
                        static_cast<std::uint32_t>(inner.height * s), false});
}

void take_maximize_on_show(platform::Window* main) {
  // The exchange runs first, so even a null window uses up the flag.
  if (maximize_on_show.exchange(false) && main) platform::maximize(main);
}

void track_placement(platform::Window* w, bool fullscreen_guard) {
  if (!w || platform::label_of(w) != "main" || fullscreen_guard) return;
  // Rectangles read in these states would replace the normal one.
  if (platform::is_fullscreen(w) || platform::is_minimized(w) || !platform::is_visible(w)) return;
  bool maximized = platform::is_maximized(w);
  placement().update([&](const Place& stored) -> std::optional<Place> {
    // The zeros are ignored, since a maximized candidate copies the stored rectangle.
    if (maximized) return track_candidate(stored, true, 0, 0, 0, 0);
    int s = scale_of(w);
    platform::Rect outer = platform::outer_rect(w), inner = platform::inner_rect(w);
    return track_candidate(stored, false, outer.x * s, outer.y * s, inner.width * s, inner.height * s,
                           platform::is_maximizing(w));
  });
}

// A saver still waiting is not cancelled and may write again afterwards.
void save_placement() { placement().save_now(); }

}  // namespace qm
