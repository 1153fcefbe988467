// The user's folders as the freedesktop rules name them, and this program's own file.
#pragma once
#include <filesystem>
#include <optional>

namespace qm::platform {

// $HOME when it is an absolute path.
std::optional<std::filesystem::path> home_dir();
// $TMPDIR when absolute, else /tmp.
std::filesystem::path temp_dir();
// $XDG_DATA_HOME / $XDG_CONFIG_HOME when absolute (a relative value is
// ignored, as the rules say), else ~/.local/share and ~/.config.
std::optional<std::filesystem::path> xdg_data_home();
std::optional<std::filesystem::path> xdg_config_home();
// The desktop folder as the user's folder settings name it (main thread or
// any, GLib reads it once); nothing when none is named.
std::optional<std::filesystem::path> desktop_dir();
// The real user id of this process.
unsigned current_user_id();
// The file this process runs (/proc/self/exe resolved); nothing when unreadable.
std::optional<std::filesystem::path> self_exe_path();

}  // namespace qm::platform
