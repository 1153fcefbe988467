// Files and folders: the per-user folders and the one way JSON files are written.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform {

inline constexpr const char* kAppIdentifier = "com.quillmoor.app";

// $XDG_CONFIG_HOME/com.quillmoor.app (default ~/.config/...): the application data folder.
// Nothing when neither XDG_CONFIG_HOME nor HOME names a folder.
std::optional<std::filesystem::path> app_data_dir();
// $XDG_DATA_HOME/com.quillmoor.app (default ~/.local/share/...): the local application data folder.
std::optional<std::filesystem::path> local_data_dir();
// Creates the folder (and its parents) when missing; true when it exists afterwards.
bool ensure_dir(const std::filesystem::path& dir, unsigned mode = 0700);

// Replaces path's content in one step: writes a sibling temporary file made
// without following links, flushes it, renames it over path and flushes the
// folder. Writers of one path are serialised; a temporary file that a killed
// write left behind is removed first. Returns an error text on failure.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same, with the failure's error number in *error_number.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             int* error_number);
// True for the name of a temporary file write_file_atomic makes for `name`
// ".name.<hex>.tmp", for any name.
bool is_atomic_write_temp_name(std::string_view file_name);
// Removes what write_file_atomic leaves behind when the process is killed
// between making its temporary file and the rename: regular files directly
// in dir whose names have that form, nothing else. Answers how many went.
std::size_t remove_atomic_write_leftovers(const std::filesystem::path& dir);

// A test's way to stop the process inside a file operation, so a kill lands there
// for sure: when $QM_TEST_HOLD is "<what>:<marker path>" and `what` is the given
// name, the marker is written and the calling thread never goes on. Does nothing
// otherwise (the variable is never set outside tests).
void hold_here_for_tests(std::string_view what);

// Removes the temporary files a killed write_file_atomic of this very path
// left behind (".name.<hex>.tmp" beside it), under the path's writer lock, so
// a write of it in flight keeps its own.
void remove_write_leftovers_of(const std::filesystem::path& path);

// Whole content of a file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace qm::platform
