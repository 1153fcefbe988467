// The start's sweep of what a killed run left behind in the app's folders:
// temporary files of its own atomic writes in the data folder and the
// download folder (the config folder's go before anything else starts), and
// the ".moving" and info files older than this run.
#pragma once
#include <ctime>
#include <filesystem>
#include <optional>

#include "core/app_state.h"

namespace qm {

struct SweepPlaces {
  std::optional<std::filesystem::path> data_folder;      // the data folder in use, when there is one
  std::optional<std::filesystem::path> download_folder;  // the folder the store names, else the default
  std::optional<std::filesystem::path> runtime_folder;   // the app's private runtime folder
};

// Where to sweep: read once the data folder is settled, from the store's copy
// the page will start with (the data folder's, else this computer's).
SweepPlaces sweep_places(AppState& app, const std::filesystem::path& app_data);
// Sweeps those places now.
void sweep_strays(const SweepPlaces& places, const timespec& run_start);
// The same on the blocking pool: a slow or stalled drive never holds up the start.
void sweep_strays_soon(AppState& app, const std::filesystem::path& app_data, const timespec& run_start);

}  // namespace qm
