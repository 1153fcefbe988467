/*
 * Holds the state of a menu window whose page may load later than the first request, works out
 * where that window goes, and converts the picture-in-picture menu between page JSON and native
 * popup entries. A request and the page's ready signal can come in either order; MenuState's lock
 * lets whichever comes second see the other.
 */
#include "player/menu_window.h"

#include <cmath>
#include <limits>

#include "core/dispatcher.h"
#include "player/pixels.h"

namespace qm {

bool MenuState::ask(json menu, std::string owner, platform::Point cursor) {
  std::lock_guard g(lock_);
  menu_ = std::move(menu);
  owner_ = std::move(owner);
  cursor_ = cursor;
  // True means the page is already up and the caller can deliver the menu now; false means it
  // stays stored until mark_ready hands it over.
  return ready_;
}

std::optional<json> MenuState::mark_ready() {
  std::lock_guard g(lock_);
  ready_ = true;
  // The menu is copied out, not cleared, so a page that reports ready again gets the latest one
  // again.
  return menu_;
}

std::string MenuState::owner() const {
  std::lock_guard g(lock_);
  return owner_;
}

platform::Point MenuState::cursor() const {
  std::lock_guard g(lock_);
  return cursor_;
}

bool MenuState::ready() const {
  std::lock_guard g(lock_);
  return ready_;
}

MenuState& menu_state() {
  // Deliberately never destroyed, so it stays usable while other statics are torn down at exit.
  static auto* s = new MenuState();
  return *s;
}

namespace {

// Widening before adding keeps sums near the 32-bit limits from overflowing.
std::int64_t wide(std::int32_t v) { return v; }

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::max<std::int64_t>(std::numeric_limits<std::int32_t>::min(),
                                                          std::min<std::int64_t>(std::numeric_limits<std::int32_t>::max(), v)));
}

}  // namespace

MenuPlace place_menu(platform::Point cursor, const std::vector<platform::MonitorInfo>& monitors, double fallback_scale,
                     double width, double height, double pad) {
  const platform::MonitorInfo* mon = nullptr;
  for (const auto& m : monitors) {
    const auto& g = m.geometry;
    // The right and bottom edges are exclusive, so a cursor on the border between two monitors
    // belongs to just one of them.
    if (wide(cursor.x) >= g.x && wide(cursor.x) < wide(g.x) + g.width && wide(cursor.y) >= g.y &&
        wide(cursor.y) < wide(g.y) + g.height) {
      mon = &m;
      break;
    }
  }
  // A monitor scale below 1 counts as 1; the fallback is used only when no monitor holds the
  // cursor.
  double scale = mon ? std::max(1, mon->scale) : (fallback_scale > 0 ? fallback_scale : 1.0);
  std::int32_t w = saturate(std::ceil(width * scale)), h = saturate(std::ceil(height * scale));
  std::int32_t p = saturate(std::round(pad * scale));
  // The window starts one padding before the cursor, which puts the corner of the padded content
  // at the cursor.
  std::int64_t x = wide(cursor.x) - p, y = wide(cursor.y) - p;
  MenuPlace out;
  out.scale = scale;
  if (mon) {
    const auto& g = mon->geometry;
    const std::int64_t right = wide(g.x) + g.width, bottom = wide(g.y) + g.height;
    if (x + w > right) {
      // Flips to the left of the cursor. With cursor 1900, right edge 1920, width 200 and padding
      // 8, x starts at 1892 and would end at 2092, so it becomes 1900 + 8 - 200 = 1708.
      x = wide(cursor.x) + p - w;
      out.on_left = true;
    }
    // Flips upward in the same way but not above the monitor's top, so a menu taller than the
    // space starts at the top edge.
    if (y + h > bottom) y = std::max<std::int64_t>(wide(cursor.y) + p - h, g.y);
    // Done after the flip, which can push x past the left edge. With no monitor found, neither
    // flips nor limits apply.
    x = std::max<std::int64_t>(x, g.x);
  }
  out.rect = {clamp32(x), clamp32(y), w, h};
  return out;
}

PipMenuItem pip_menu_item_from_json(const json& j) {
  if (!j.is_object()) throw ArgError("invalid type: " + std::string(j.type_name()) + ", expected struct PipMenuItem");
  PipMenuItem item;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    // Missing and null both leave the field unset; any other type than a string is an error for
    // the caller.
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw ArgError(std::string("invalid type: ") + it->type_name() + ", expected a string");
    return it->get<std::string>();
  };
  item.id = text("id");
  item.label = text("label");
  if (auto it = j.find("sep"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) throw ArgError(std::string("invalid type: ") + it->type_name() + ", expected a boolean");
    item.sep = it->get<bool>();
  }
  return item;
}

std::vector<platform::PopupItem> pip_menu_entries(const std::vector<PipMenuItem>& items) {
  std::vector<platform::PopupItem> out;
  for (const auto& item : items) {
    // The separator flag wins over any id and label. An item that is no separator and lacks either
    // one is left out.
    if (item.sep) {
      out.push_back({true, "", ""});
    } else if (item.id && item.label) {
      // The prefix marks the entry as one of the page's, and pip_menu_pick takes it off again:
      // "copy" travels as "ctx:copy".
      out.push_back({false, "ctx:" + *item.id, *item.label});
    }
  }
  return out;
}

std::optional<std::string> pip_menu_pick(std::string_view id) {
  constexpr std::string_view prefix = "ctx:";
  // substr clips at the end of a short id, so one under four characters simply fails to match. An
  // id without the prefix gives nothing, while "ctx:" alone gives an empty string.
  if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
  return std::string(id.substr(prefix.size()));
}

std::string menu_flag_script(bool see_through) {
  return see_through ? "window.__QM_SEE_THROUGH__ = true;" : "window.__QM_SEE_THROUGH__ = false;";
}

}  // namespace qm
