// The managed application state the command handlers of several subsystems share.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/records.h"
#include "platform/kept_memory.h"

namespace qm {

// The user's data folder, if any, and whether it was there when last looked at.
struct DataFolder {
  std::optional<std::filesystem::path> folder;  // none: the data lives on this computer only
  bool usable = false;  // while false the folder is still reported, but nothing reads or writes it
};

struct AppState {
  std::filesystem::path sources_path;  // never changed

  std::mutex data_folder_lock;  // taken after sources_lock, never before; never held across file work
  DataFolder data_folder;       // no folder at start

  std::mutex channel_cache_lock;  // held for one lookup or one store only
  // Its entries outlive the reads that stored them, so they are kept apart from
  // the reads' own memory (platform::kept_memory). Looked up by any text.
  std::pmr::map<std::pmr::string, CachedVideos, platform::TextLess> channel_cache{platform::kept_memory()};

  std::mutex client_version_lock;  // held only while copied or replaced
  std::string client_version = "2.20261216.00.00";

  std::mutex descriptions_lock;
  std::map<std::string, std::string> descriptions;

  std::mutex sources_lock;  // serialises read-change-write of the followed-channel list
};

// Registers the one AppState of the process (the setup hook does this).
void manage_app_state(std::shared_ptr<AppState> state);
// The registered AppState. Looking it up before it is registered is a
// programming error: the process ends with "state() called before manage() for ...".
AppState& app_state();
// For tests: true once manage_app_state ran.
bool app_state_managed();

}  // namespace qm
