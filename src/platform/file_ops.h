// File moves as the download folder needs them: renames that never replace,
// and a move to another volume that keeps the file's time and mode.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qm::platform {

// rename(2) that fails with "File exists" instead of replacing the destination.
std::optional<std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Rename, else (another volume) copy to "<to>.moving" (made new, never
// through a link; a regular file of that name an interrupted move left is
// removed first), keeping modification time and mode, flush the copy and
// its folder, rename it to `to` without replacing, then delete the source.
// When the source cannot be deleted, the copy goes again so the file exists
// once, at its old place. The system's error text on failure.
std::optional<std::string> move_file(const std::filesystem::path& from, const std::filesystem::path& to);
// A copy that keeps modification time and mode, never replacing `to`.
std::optional<std::string> copy_file_keeping_time(const std::filesystem::path& from, const std::filesystem::path& to);

// Bytes free for the user on the folder's file system.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

}  // namespace qm::platform
