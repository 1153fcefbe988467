// The user's known folders (XDG user dirs through GLib, else under HOME).
#pragma once
#include <filesystem>
#include <optional>

namespace qm::platform {

std::optional<std::filesystem::path> videos_dir();
std::optional<std::filesystem::path> pictures_dir();

}  // namespace qm::platform
