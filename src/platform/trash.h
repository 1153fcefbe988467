// The desktop's trash (the freedesktop trash through GIO): files go there
// silently and can be taken back; nothing is ever deleted for good instead.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qm::platform {

// Moves one file or folder to the trash. Nothing, or the system's words for
// why it could not (a volume without a trash included).
std::optional<std::string> recycle_file(const std::filesystem::path& path);

}  // namespace qm::platform
