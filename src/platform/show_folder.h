// Showing a folder in the file manager.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qm::platform {

// org.freedesktop.FileManager1.ShowFolders over the session bus, else the
// folder's default handler. The opener's error text on failure.
std::optional<std::string> show_folder(const std::filesystem::path& folder);

// Asks the file manager over the session bus to show one file: URI, by
// FileManager1's `method` ("ShowFolders" or "ShowItems"). False when no file
// manager answered within 3 s, so the caller can fall back to the default handler.
bool file_manager_show(const char* method, const char* uri);

}  // namespace qm::platform
