#include "notify/notify.h"

#include "feeds/youtube_web.h"
#include "notify/chime.h"
#include "platform/notification_window.h"

namespace qm {

std::optional<std::string> Notify::notify_new(const std::vector<json>& items, bool sound,
                                              const std::optional<std::string>& place) const {
  // Nothing to show: not even the corner changes.
  if (items.empty()) return std::nullopt;
  if (place) corner.set(*place);
  queue.append(items);
  if (sound && desktop.chime) desktop.chime();
  // Finding the window and creating it are one step on the main thread, so two
  // calls at once never both create it; a card queued while it is being made
  // is taken by the new page's first take.
  return desktop.open_or_wake();
}

std::vector<json> Notify::take() const { return queue.take(); }

std::optional<platform::Rect> Notify::size(const std::string& caller, double height) const {
  // Only the notification window sizes itself: from any other window (the
  // main window, the pop-out) the call does nothing.
  if (caller != kToastLabel) return std::nullopt;
  auto r = toast_logical(desktop.screen(), clamp_toast_height(height), corner.get());
  if (!r) return std::nullopt;
  desktop.place(caller, *r);
  return r;
}

void Notify::close(const std::string& caller) const {
  // Only the notification window closes itself this way.
  if (caller != kToastLabel) return;
  // Cards queued since the page's last take would be stranded by the close
  // (their toast-new goes to a window about to die): the window stays and takes them.
  if (!queue.empty()) {
    desktop.wake(caller);
    return;
  }
  desktop.close(caller);
}

void Notify::open(const json& card) const { (void)desktop.open_main(card); }

std::string toast_flag_script(bool opaque, const std::string& image_base) {
  ojson flags = {{"opaque", opaque}, {"imageBase", image_base}};
  return "Object.defineProperty(window, '__QM_TOAST__', { value: Object.freeze(" + flags.dump() +
         "), writable: false, configurable: false });";
}

platform::WindowOptions toast_window_options(const std::optional<platform::Rect>& at, bool opaque,
                                             const std::string& image_base) {
  platform::WindowOptions o;
  o.label = kToastLabel;
  o.page = "toast.html";
  o.title = "Quillmoor";
  o.width = at ? at->width : kToastWidth;
  o.height = at ? at->height : kToastFirstHeight;
  o.x = at ? at->x : 0;
  o.y = at ? at->y : 0;
  o.resizable = false;
  o.decorated = false;
  o.keep_above = true;
  o.skip_taskbar = true;
  o.focus = false;
  o.visible = true;
  o.transparent = !opaque;
  // See-through: nothing drawn behind the page. Opaque: the dark panel until the page paints.
  o.background = opaque ? platform::Rgba{26, 25, 23, 255} : platform::Rgba{0, 0, 0, 0};
  o.init_scripts.push_back({toast_flag_script(opaque, image_base), false});
  return o;
}

ToastDesktop real_toast_desktop() {
  ToastDesktop d;
  d.open_or_wake = [] {
    std::optional<std::string> failure;
    platform::run_on_main_sync([&] {
      if (platform::find_window(kToastLabel)) {
        platform::emit(kToastLabel, "toast-new");
        return;
      }
      auto at = toast_logical(primary_toast_screen(), kToastFirstHeight, toast_corner().get());
      bool opaque = !platform::screen_composited();
      std::string error;
      if (!platform::create_notification_window(toast_window_options(at, opaque, youtube_hosts().image_base),
                                                &error))
        failure = error.empty() ? std::string("the notification window could not be built") : error;
    });
    return failure;
  };
  d.chime = play_chime;
  d.screen = primary_toast_screen;
  d.place = [](const std::string& label, const platform::Rect& logical) {
    if (platform::Window* w = platform::find_window(label)) platform::move_resize_quietly(w, logical);
  };
  d.close = [](const std::string& label) {
    if (platform::Window* w = platform::find_window(label)) platform::close(w);
  };
  d.wake = [](const std::string& label) { platform::emit(label, "toast-new"); };
  d.open_main = [](const json& card) {
    platform::Window* w = platform::find_window("main");
    if (!w) return false;
    platform::unminimize(w);
    platform::show(w);
    platform::focus(w);
    platform::emit("main", "toast-open", ojson(card));
    return true;
  };
  return d;
}

namespace {

std::vector<json> read_items(Call& c) {
  json v = c.value("items");
  // Anything but a sequence is refused in the reader's own words.
  if (!v.is_array()) (void)c.texts("items");
  return std::vector<json>(v.begin(), v.end());
}

}  // namespace

void register_notify_commands(Dispatcher& d, Toasts& queue, ToastCorner& corner, ToastDesktop desktop) {
  auto n = std::make_shared<Notify>(Notify{queue, corner, std::move(desktop)});
  d.add("notify_new", Runs::task, [n](Call& c) -> ojson {
    std::vector<json> items = read_items(c);
    bool sound = c.boolean("sound");
    std::optional<std::string> place = c.opt_text("place");
    if (auto err = n->notify_new(items, sound, place)) throw PlainError(*err);
    return nullptr;
  });
  d.add("toast_take", Runs::main, [n](Call&) -> ojson {
    ojson out = ojson::array();
    for (auto& card : n->take()) out.push_back(ojson(card));
    return out;
  });
  d.add("toast_size", Runs::main, [n](Call& c) -> ojson {
    double height = c.number("height");
    n->size(c.window(), height);
    return nullptr;
  });
  d.add("toast_close", Runs::main, [n](Call& c) -> ojson {
    n->close(c.window());
    return nullptr;
  });
  d.add("toast_open", Runs::main, [n](Call& c) -> ojson {
    json item = c.value("item");
    n->open(item);
    return nullptr;
  });
}

void register_notify_commands(Dispatcher& d) {
  register_notify_commands(d, toasts(), toast_corner(), real_toast_desktop());
}

}  // namespace qm
