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
// As recycle_file, with GIO's error code (the number a message can show).
struct RecycleError {
  int code = 0;
  std::string message;
};
std::optional<RecycleError> recycle_file_with_code(const std::filesystem::path& path);
// Whether the path's volume has a trash the file could go to (GIO's access::can-trash).
bool can_recycle(const std::filesystem::path& path);

}  // namespace qm::platform
