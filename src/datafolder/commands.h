// The six data-folder commands the main page calls.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "datafolder/files.h"
#include "core/app_state.h"
#include "core/dispatcher.h"

namespace qm {

// Command bodies; each fails with a CommandError whose message is the user's sentence.
ojson data_folder_status(AppState& app);
void clear_data_folder(AppState& app);
ojson recover_data(AppState& app, const Pause& pause = sleep_pause);
// True unless the guard left the copy that counts alone: the data folder's
// while one is usable, else this computer's.
bool save_app_data(AppState& app, const json& storage, std::uint64_t base);
void set_data_folder(AppState& app, const std::string& folder, bool take, const std::optional<json>& storage);
ojson peek_data_folder(const std::string& folder);

// data_folder_status and clear_data_folder on the main thread; recover_data,
// save_app_data, set_data_folder and peek_data_folder on the blocking pool.
void register_datafolder_commands(Dispatcher& d);

}  // namespace qm
