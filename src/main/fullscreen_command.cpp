// `set_fullscreen` on the window that calls it, wired to the shell's flags.
#include "main/fullscreen_command.h"

#include "core/records.h"
#include "main/frame.h"
#include "main/look_read.h"
#include "main/theme.h"
#include "platform/fullscreen.h"
#include "platform/timers.h"
#include "player/fullscreen.h"

namespace qm {

namespace {

// One instance serves every call of the command, built on first use.
FullscreenWindows& fullscreen_windows() {
  static FullscreenWindows windows;
  return windows;
}

// The hooks keep a copy of the label, not a window pointer: some run later, and the window may be
// gone by then. Each looks the window up again on the main thread.
FullscreenHooks window_hooks(std::string label) {
  FullscreenHooks h;
  h.acrylic = [] { return acrylic_applied.load(); };
  h.theme_background = [] { return theme_background(); };
  h.set_background = [label](platform::Rgba c) {
    platform::post_main([label, c] {
      if (auto* w = platform::find_window(label)) platform::set_background(w, c);
    });
  };
  h.set_guard = [](bool v) { fullscreen_guard.store(v); };
  h.set_window_state = [label](bool on) -> std::optional<std::string> {
    std::optional<std::string> err;
    // The lambda writes to err by reference, which works only because this call waits for it to
    // finish; a posted call would outlive the variable.
    platform::run_on_main_sync([&] {
      std::string e;
      if (!platform::set_fullscreen(platform::find_window(label), on, &e)) err = e;
    });
    return err;
  };
  h.schedule = [](std::chrono::milliseconds d, std::function<void()> fn) {
    platform::post_main_after(d, std::move(fn));
  };
  return h;
}

}  // namespace

void register_fullscreen_command(Dispatcher& d) {
  d.add("set_fullscreen", Runs::task, [](Call& c) -> ojson {
    bool on = c.boolean("on");
    std::string label = c.window();
    // A returned text means the switch failed and becomes the command's error.
    if (auto err = switch_fullscreen(on, window_hooks(label), fullscreen_windows(), label)) throw command_error(*err);
    return nullptr;
  });
}

}  // namespace qm
