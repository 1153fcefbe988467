// One-shot timers on the main loop.
#pragma once
#include <chrono>
#include <functional>

namespace qm::platform {

// Runs fn once on the main loop after delay (any thread; never waits).
void post_main_after(std::chrono::milliseconds delay, std::function<void()> fn);

}  // namespace qm::platform
