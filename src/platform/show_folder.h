// Showing a folder in the file manager.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qm::platform {

// org.freedesktop.FileManager1.ShowFolders over the session bus, else the
// folder's default handler. The opener's error text on failure.
std::optional<std::string> show_folder(const std::filesystem::path& folder);

}  // namespace qm::platform
