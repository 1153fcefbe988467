// Installing, updating and uninstalling for the current user: the pure rules
// (the mode, the proposed folder, sizes, the folder picker's answer) and the
// two workers. Everything the workers touch is named by Places, so tests run
// them in temporary homes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "setup/payload.h"

namespace qm::setup {

namespace fs = std::filesystem;

// Where the workers look and write.
struct Places {
  std::optional<fs::path> data_home;    // $XDG_DATA_HOME rule: menu entries, the uninstall record
  std::optional<fs::path> config_home;  // $XDG_CONFIG_HOME rule: the app's settings folder
  std::optional<fs::path> desktop;      // the desktop folder, when one is named
  std::optional<fs::path> home;
  std::optional<fs::path> self_exe;     // the setup program's own file
};
// The places of this process's user.
Places user_places();

// Reports one step: its name and how far it got (0 to 1).
using Progress = std::function<void(const std::string& step, double done)>;

// Uninstall mode: "--uninstall" among the arguments, or the program's own file
// name beginning with "uninstall" in any case.
bool uninstall_mode(const std::vector<std::string>& args, const std::optional<std::string>& own_file_name);
// ~/.local/opt/Quillmoor; without a home, the temporary folder joined with "Quillmoor".
fs::path default_dir(const std::optional<fs::path>& home, const fs::path& temp);
// Megabytes (2^20 bytes) with one decimal, halves away from zero.
double size_mb(std::uint64_t bytes);
// (payload + uninstaller copy) / 1024, rounded down.
std::uint64_t estimated_size(std::uint64_t payload_bytes, std::uint64_t uninstaller_bytes);
// The folder picker's answer: nothing stays nothing; a folder named
// "Quillmoor" (ASCII case ignored) stands; any other gets "Quillmoor" joined.
std::optional<std::string> pick_answer(const std::optional<std::string>& picked);
// The picker's starting folder: the parent of current when that folder exists,
// else the home folder ("" without one), so the picker never opens on a list of
// recent files where a typed folder picks nothing.
std::string pick_start(const std::string& current, const std::optional<fs::path>& home);

// The uninstall record's path (nothing without a data home).
std::optional<fs::path> uninstall_record_path(const Places& p);
// A string value of the uninstall record, or nothing.
std::optional<std::string> read_uninstall_value(const Places& p, const std::string& name);
struct InstalledCopy {
  std::string dir;
  std::string version;
};
// The registered copy: an absolute InstallLocation whose folder holds the
// executable and is neither the home folder nor a folder above it.
std::optional<InstalledCopy> installed_copy(const Places& p);
// Whether an uninstall may work on dir: the installed program and the uninstaller
// copy lie there as files of their own, and dir is neither the home folder nor a
// folder above it (a tampered record must not reach the user's own files).
bool holds_installed_copy(const fs::path& dir, const Places& p);
// The whole answer of `info`.
nlohmann::ordered_json setup_info(bool uninstall, const Places& p, const Payload& payload, const fs::path& temp);

// The menu entry and the desktop entry this install makes (either may be
// nothing: no data home; no desktop folder, or the desktop is the home itself).
std::optional<fs::path> menu_entry_path(const Places& p);
std::optional<fs::path> desktop_entry_path(const Places& p);
// True when the entry's program lies directly in folder (exact text compare).
bool shortcut_points_into(const fs::path& entry, const fs::path& folder);
// True when a process of this user runs the file.
bool app_is_running(const fs::path& executable);

// The folder as the page sent it is used as it stands, so it must be absolute
// and free of control characters; the reason otherwise.
std::optional<std::string> bad_dir_reason(const std::string& dir);
// The sentence that refuses a folder the desktop's launcher cannot start the
// app from (GLib looks the program up before it turns "%%" back into "%"), or nothing.
std::optional<std::string> launcher_refusal(const std::string& dir);

struct InstallArgs {
  std::string dir;
  bool desktop = true;
  bool start_menu = true;
};
// Nothing on success, else the command's error text ("RUNNING" included).
std::optional<std::string> install_worker(const InstallArgs& a, const Payload& payload, const Places& p,
                                          const Progress& progress);
std::optional<std::string> uninstall_worker(const fs::path& dir, bool remove_data, const Payload& payload,
                                            const Places& p, const Progress& progress);
// The folder an uninstall works on: the installed copy's, else the folder of the
// program's own file; each only when holds_installed_copy says so.
std::optional<fs::path> uninstall_folder(const Places& p);

// At exit after an uninstall: the uninstaller copy in dir, then dir when empty.
void remove_leftovers(const fs::path& install_dir);

}  // namespace qm::setup
