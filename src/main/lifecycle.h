// When the main window shows, what closing it does, and the ordered quit.
#pragma once
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "main/single_instance.h"
#include "platform/app.h"

namespace qm {

// Process-wide flags, all false at start.
extern std::atomic<bool> quitting;            // the ordered quit has begun
extern std::atomic<bool> watchdog_armed;      // the 6 s exit watchdog runs
extern std::atomic<bool> main_shown;          // the main window had its first show

inline constexpr std::chrono::seconds kFallbackShowDelay{4};
// kFallbackShowDelay, unless QM_TEST_FALLBACK_SHOW_MS asks a test's longer one (so a test can
// tell the page's own show from the fallback however slow its machine).
std::chrono::milliseconds fallback_show_delay();
inline constexpr std::chrono::seconds kExitWatchdogDelay{6};
// How long the quit waits for the page to say its store is saved.
inline constexpr std::chrono::seconds kSaveAckBound{3};

// For every event of every window (main thread).
void handle_window_event(platform::WindowEvent& ev);
// A close of `main` becomes a hide while close-to-tray is on and no quit runs.
bool close_to_tray(platform::Window* w);
// Starts the watchdog once: 6 s later the process ends with code 0.
void arm_exit_watchdog();
// The ordered quit: the page is asked to save, downloads stop, the app exits 0
// once the page has answered (or after kSaveAckBound), the watchdog behind it.
void quit_app();
// The page's answer to "save-now": its store has been written out.
void save_acknowledged();
// The body of app_ready (main thread): the first show, once.
void first_show(bool light);
// Brings `main` forward: show, unminimize, focus (main thread).
void show_main_window();
// Thread bodies started by the setup hook.
void show_main_fallback();
void watch_instance_events(InstanceEvents events);
// Starts a new copy with "--relaunch" and quits; the system's error text when
// the new copy cannot be started (nothing then quits).
std::optional<std::string> restart_app();

}  // namespace qm
