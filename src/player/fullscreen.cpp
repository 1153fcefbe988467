#include "player/fullscreen.h"


namespace qm {

std::optional<std::string> switch_fullscreen(bool on, const FullscreenHooks& h,
                                             std::atomic<std::uint64_t>& generation) {
  // Every switch starts a new generation: timers of an earlier exit find theirs gone.
  std::uint64_t gen = ++generation;
  if (!h.acrylic()) h.set_background({0, 0, 0, 255});
  if (on) h.set_guard(true);
  if (auto err = h.set_window_state(on)) return err;
  if (!on) {
    h.schedule(kFullscreenGuardClear, [&generation, gen, set_guard = h.set_guard] {
      if (generation.load() == gen) set_guard(false);
    });
    if (!h.acrylic()) {
      h.schedule(kFullscreenBackgroundReset, [&generation, gen, h] {
        if (generation.load() == gen) h.set_background(h.theme_background());
      });
    }
  }
  return std::nullopt;
}

}  // namespace qm
