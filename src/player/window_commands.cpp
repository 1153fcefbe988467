/*
 * Registers the commands pages call to open, reshape and close the pop-out and to show its menus.
 * Opening bounds the size, fits the rectangle into a work area, then reuses the window or builds
 * it. The styled menu passes through several commands tied together by menu_state: styled_menu
 * records the request and pointer, menu_ready fetches it for a freshly loaded page, menu_size
 * places the window, menu_show presents it, and menu_pick or menu_close hides it and tells the
 * owner. Commands run as tasks do their window work inside run_on_main_sync.
 */
#include "player/window_commands.h"

#include <cmath>

#include "feeds/youtube_web.h"
#include "platform/monitors.h"
#include "platform/notification_window.h"
#include "platform/player_windows.h"
#include "player/frame_controller.h"
#include "player/hosts.h"
#include "player/menu_window.h"
#include "player/pip.h"
#include "core/records.h"

namespace qm {

platform::WindowOptions pip_window_options(int x, int y, int width, int height,
                                           const std::optional<std::string>& frame_controller,
                                           const std::string& hosts_script) {
  platform::WindowOptions o;
  o.label = kPipLabel;
  o.page = "index.html";
  o.title = "Quillmoor";
  o.width = width;
  o.height = height;
  o.x = x;
  o.y = y;
  // The same bounds clamp_pip_size applies, so a size that came through it isn't below the
  // window's own minimum.
  o.min_width = kPipMinWidth;
  o.min_height = kPipMinHeight;
  o.resizable = true;
  o.decorated = false;
  o.keep_above = true;
  o.skip_taskbar = true;
  o.dark_theme = true;
  o.background = {0, 0, 0, 255};
  // The page learns YouTube's bases and that it is the pop-out before its own scripts run;
  // the controller goes into every frame, as in the main window.
  o.init_scripts.push_back({hosts_script, false});
  o.init_scripts.push_back({kPipFlagScript, false});
  // Without a controller script the pop-out is still built, just with the two page scripts.
  if (frame_controller) o.init_scripts.push_back({*frame_controller, true});
  return o;
}

platform::WindowOptions menu_window_options(bool see_through) {
  platform::WindowOptions o;
  o.label = kMenuLabel;
  o.page = "menu.html";
  o.title = "Quillmoor";
  o.width = 10;
  o.height = 10;
  // Starts hidden at a token 10 by 10; menu_size gives it the real rectangle and menu_show brings
  // it up.
  o.visible = false;
  o.decorated = false;
  // Sized by the app alone (menu_size fixes its size for the window manager).
  o.resizable = true;
  o.keep_above = true;
  o.skip_taskbar = true;
  o.transparent = see_through;
  o.background = see_through ? platform::Rgba{0, 0, 0, 0} : platform::Rgba{26, 25, 23, 255};
  // The page is told the same value that set the window's transparency and background, so the two
  // agree.
  o.init_scripts.push_back({menu_flag_script(see_through), false});
  return o;
}

// The main window hears "pip-closed" even when there was no pop-out left to close.
void close_pip_window() {
  if (platform::Window* w = platform::find_window(kPipLabel)) platform::close(w);
  platform::emit("main", "pip-closed");
}

namespace {

void bring_main() {
  platform::Window* m = platform::find_window("main");
  if (!m) return;
  platform::unminimize(m);
  platform::show(m);
  platform::focus(m);
}

// With the lock on, a resize from the pop-out's grips is the app's own drag; with it off
// (or no shape to keep) the window manager's.
void install_aspect_drag(platform::Window* w) {
  platform::set_resize_drag_override(w, [w](std::string_view edge) {
    // The shape is measured once, as the drag starts, so rounding in the single steps can't add up
    // and shift the ratio.
    double ratio = take_drag_ratio(platform::outer_rect(w));
    if (!(ratio > 0)) return false;
    return platform::begin_own_resize(w, edge, [](std::string_view e, platform::Rect proposed) {
      double r = pip_drag_ratio.load();
      // Checked again at each step: if the lock goes off in mid-drag, the proposed rectangle
      // passes through unchanged.
      if (!pip_aspect_lock.load() || !(r > 0)) return proposed;
      return locked_drag_rect(e, proposed, r);
    });
  });
}

// The pointer in physical pixels: logical times the scale of the monitor under it.
platform::Point cursor_physical() {
  auto p = platform::pointer_position();
  if (!p) return {};
  int scale = 1;
  if (auto m = platform::monitor_at_point(p->x, p->y)) scale = std::max(1, m->scale);
  // Physical pixels are what place_menu compares with the monitors: a logical 500, 300 at scale 2
  // becomes 1000, 600.
  return {p->x * scale, p->y * scale};
}

// Answers the failure text, or nothing on success. An existing pop-out is resized, moved and told
// to load again rather than rebuilt.
std::optional<std::string> open_or_move_pip(double x, double y, double width, double height) {
  PipSize size = clamp_pip_size(width, height);
  platform::Rect want{round_pixel(x), round_pixel(y), size.width, size.height};
  // Undecorated, its outer rectangle is its inner one: kept inside its monitor's work area.
  if (auto p = keep_inside_work_area(platform::monitors(), want)) {
    want.x = p->x;
    want.y = p->y;
  }
  std::optional<std::string> failure;
  // The lambda writes to locals by reference, so this relies on the call returning after the
  // lambda has finished.
  platform::run_on_main_sync([&] {
    if (platform::Window* w = platform::find_window(kPipLabel)) {
      platform::set_inner_size(w, want.width, want.height);
      platform::move_to(w, want.x, want.y);
      platform::emit(kPipLabel, "pip-load");
      platform::show(w);
      return;
    }
    std::string error;
    auto options = pip_window_options(want.x, want.y, want.width, want.height,
                                      frame_controller_script(youtube_hosts()), player_hosts_script(youtube_hosts()));
    platform::Window* w = platform::create_window(options, &error);
    // An empty error still has to count as a failure, hence the stock text.
    if (!w) failure = error.empty() ? std::string("the pop-out window could not be built") : error;
  });
  return failure;
}

std::vector<PipMenuItem> read_menu_items(Call& c) {
  json v = c.value("items");
  if (!v.is_array()) c.bad_arg("items", std::string("invalid type: ") + v.type_name() + ", expected a sequence");
  std::vector<PipMenuItem> items;
  for (const auto& j : v) {
    // The reader's reason is passed on under the argument's name, so the caller learns that
    // "items" was at fault.
    try {
      items.push_back(pip_menu_item_from_json(j));
    } catch (const ArgError& e) {
      c.bad_arg("items", e.what());
    }
  }
  return items;
}

}  // namespace

void register_player_window_commands(Dispatcher& d) {
  d.add("open_pip", Runs::task, [](Call& c) -> ojson {
    double x = c.number("x"), y = c.number("y"), width = c.number("width"), height = c.number("height");
    if (auto err = open_or_move_pip(x, y, width, height)) throw command_error(*err);
    return nullptr;
  });
  // The state is read before any window is touched. The main window is sent "pip-back" ahead of
  // the "pip-closed" that close_pip_window emits.
  d.add("pip_back", Runs::main, [](Call& c) -> ojson {
    json state = c.value("state");
    bring_main();
    platform::emit("main", "pip-back", ojson(state));
    close_pip_window();
    return nullptr;
  });
  // Unlike pip_back, this leaves the pop-out open.
  d.add("pip_download", Runs::main, [](Call& c) -> ojson {
    json state = c.value("state");
    bring_main();
    platform::emit("main", "pip-download-window", ojson(state));
    return nullptr;
  });
  d.add("pip_close", Runs::main, [](Call&) -> ojson {
    close_pip_window();
    return nullptr;
  });
  d.add("pip_aspect", Runs::main, [](Call& c) -> ojson {
    double ratio = c.number("ratio");
    // The ratio's value isn't kept, just whether it is above 0; NaN and 0 switch the lock off. The
    // shape itself comes from the window when a drag begins.
    pip_aspect_lock.store(ratio > 0);
    if (platform::Window* w = platform::find_window(c.window())) install_aspect_drag(w);
    return nullptr;
  });
  // X11 has no HDR output: as a Windows machine whose screen reports no peak.
  d.add("hdr_display", Runs::main, [](Call&) -> ojson { return nullptr; });

  d.add("styled_menu", Runs::task, [](Call& c) -> ojson {
    json menu = c.value("menu");
    std::string owner = c.window();
    std::optional<std::string> failure;
    platform::run_on_main_sync([&] {
      // Recorded before the window is looked up or built, so the menu is already there when a new
      // page calls menu_ready. If the window exists but its page is still loading, nothing is
      // sent, and mark_ready later hands over the newest menu.
      bool ready = menu_state().ask(menu, owner, cursor_physical());
      platform::Window* w = platform::find_window(kMenuLabel);
      if (!w) {
        // Nothing is sent: the page asks with menu_ready once it has loaded.
        std::string error;
        if (!platform::create_window(menu_window_options(platform::screen_composited()), &error))
          failure = error.empty() ? std::string("the menu window could not be built") : error;
      } else if (ready) {
        platform::emit(kMenuLabel, "menu-show", ojson(menu));
      }
    });
    // Thrown out here on the task's side, not from inside the lambda on the main thread.
    if (failure) throw command_error(*failure);
    return nullptr;
  });
  d.add("menu_ready", Runs::main, [](Call&) -> ojson {
    if (auto menu = menu_state().mark_ready()) platform::emit(kMenuLabel, "menu-show", ojson(*menu));
    return nullptr;
  });
  d.add("menu_size", Runs::main, [](Call& c) -> ojson {
    double width = c.number("width"), height = c.number("height"), pad = c.number("pad");
    platform::Window* w = platform::find_window(c.window());
    // Used when no monitor holds the recorded cursor; without a window either, the scale is 1.
    double fallback = w ? platform::scale_factor(w) : 1.0;
    MenuPlace place = place_menu(menu_state().cursor(), platform::monitors(), fallback, width, height, pad);
    if (w) {
      // GTK places windows in logical pixels.
      const double sc = place.scale;
      const platform::Rect& r = place.rect;
      // The position is rounded but the size goes up, so a fraction can't cut off the menu's edge:
      // 301 physical pixels at scale 2 become 151 logical ones.
      platform::Rect logical{round_pixel(r.x / sc), round_pixel(r.y / sc), static_cast<int>(std::ceil(r.width / sc)),
                             static_cast<int>(std::ceil(r.height / sc))};
      platform::move_resize_quietly(w, logical);
      // Before its first show GTK maps it where it last asked to have it: it is told too.
      platform::move_to(w, logical.x, logical.y);
    }
    // Tells the page whether the menu opened to the left of the pointer; it is answered even when
    // the window is gone.
    return place.on_left;
  });
  d.add("menu_show", Runs::main, [](Call& c) -> ojson {
    if (platform::Window* w = platform::find_window(c.window())) platform::present_now(w);
    return nullptr;
  });
  d.add("menu_pick", Runs::main, [](Call& c) -> ojson {
    std::uint32_t index = c.u32("index");
    // Hidden rather than closed, so the loaded page can serve the next menu without another
    // menu_ready.
    if (platform::Window* w = platform::find_window(kMenuLabel)) platform::hide(w);
    std::string owner = menu_state().owner();
    // The index travels as text, the same form pip_menu sends: 7 goes out as "7".
    if (!owner.empty()) platform::emit(owner, "pip-menu-pick", ojson(std::to_string(index)));
    return nullptr;
  });
  d.add("menu_close", Runs::main, [](Call&) -> ojson {
    if (platform::Window* w = platform::find_window(kMenuLabel)) platform::hide(w);
    std::string owner = menu_state().owner();
    if (!owner.empty()) platform::emit(owner, "pip-menu-closed");
    return nullptr;
  });
  d.add("pip_menu", Runs::main, [](Call& c) -> ojson {
    std::vector<PipMenuItem> items = read_menu_items(c);
    platform::Window* w = platform::find_window(c.window());
    if (!w) throw command_error("The menu could not be shown: its window is gone.");
    // The callback strips the "ctx:" prefix through pip_menu_pick and ignores other ids. Its picks
    // go to the pop-out's label, whichever window called the command.
    if (auto err = platform::popup_menu(w, pip_menu_entries(items), [](const std::string& id) {
          if (auto pick = pip_menu_pick(id)) platform::emit(kPipLabel, "pip-menu-pick", ojson(*pick));
        }))
      throw command_error(*err);
    return nullptr;
  });
}

}  // namespace qm
