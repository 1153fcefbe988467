// The setup hook: run once on the main thread when the loop is ready, before
// any window exists. It builds AppState and the hidden main window and starts
// the background threads of the running application.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "main/single_instance.h"
#include "platform/app.h"

namespace qm {

inline constexpr std::chrono::milliseconds kProfilePollInterval{150};
inline constexpr std::chrono::seconds kProfileWaitLimit{20};
inline constexpr std::chrono::seconds kNotifyTickInterval{900};

// An error text ends the start (exit code 101).
std::optional<std::string> setup_app(InstanceEvents events);

// True while another process holds a lock inside the web profile folder (a
// previous copy's web processes still have its databases open).
bool profile_busy(const std::filesystem::path& profile);
// Waits until the profile is free, polling, at most limit; it only delays.
void wait_for_profile_unlock(const std::filesystem::path& profile,
                             std::chrono::milliseconds interval = kProfilePollInterval,
                             std::chrono::milliseconds limit = kProfileWaitLimit);

// The settings of the main window as the setup hook builds it.
platform::WindowOptions main_window_options(const std::optional<std::string>& frame_controller,
                                            const std::optional<std::string>& restore_script);

// Thread body: emits "notify-tick" to `main` every 900 s, forever.
void notify_clock();

// ---- Call points of subsystems that fill them -------------------------------
// Each body here is the place that subsystem's own function takes over; until
// then the step does nothing and the start goes on without it.

// Data folder: records the user's data folder in AppState and answers the
// script that restores the page's store, when there is one.
std::optional<std::string> prepare_data_folder(const std::filesystem::path& app_data);
// Account: removes the downloader's leftover cookies files.
void delete_cookie_files();
// Ad blocking: removes leftover extension folders.
void clean_adblock_folders();
// Downloads: ends every running download's process tree and waits for its workers (about 5 s at most).
void stop_all_downloads();
// Player: the controller script that runs in every frame, YouTube's player frame included.
std::optional<std::string> youtube_frame_controller_script();

}  // namespace qm
