// The app's private temporary folder (mode 0700, owned by us), never a shared /tmp.
#pragma once
#include <filesystem>
#include <optional>

namespace qm::platform {

// $XDG_RUNTIME_DIR/quillmoor when the runtime folder is set, else one folder
// made with mkdtemp in the system's temporary folder for this run; its owner
// and mode are checked. Nothing when neither can be had.
std::optional<std::filesystem::path> private_temp_dir();

}  // namespace qm::platform
