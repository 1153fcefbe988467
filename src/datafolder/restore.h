// Putting a saved copy of the page's store in place before the page's own
// scripts run: the start-up decision and the two scripts it can answer.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "datafolder/files.h"
#include "core/app_state.h"

namespace qm {

// The data folder's copy, put in place unconditionally once per run of the window.
std::optional<std::string> folder_restore_script(const json& storage);
// This computer's copy, put in place once per run when it is newer than the store.
std::optional<std::string> local_restore_script(const json& storage);

// Settles which data folder is in use (AppState.data_folder) and answers the
// restore script, or none. Never fails; blocks up to about 3 s when the
// chosen folder is missing.
std::optional<std::string> prepare_data_folder(AppState& app, const std::filesystem::path& app_data,
                                               const Pause& pause = sleep_pause);

// AppState.data_folder, copied or replaced under its lock.
DataFolder data_folder_now(AppState& app);
void set_data_folder_state(AppState& app, DataFolder value);

}  // namespace qm
