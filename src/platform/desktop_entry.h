// Menu and desktop entries (freedesktop .desktop files): the Linux form of a
// program's shortcut.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qm::platform {

struct DesktopEntry {
  std::string name;
  std::string comment;
  std::filesystem::path program;  // started with no arguments
  std::filesystem::path working_dir;
  std::filesystem::path icon;
  std::string window_class;
};

// One argument of an Exec line quoted by the Desktop Entry rules: in double
// quotes, with `"`, `` ` ``, `$` and `\` escaped by a backslash, and `%`
// doubled so that it is no field code.
std::string exec_quote(const std::string& arg);
// The whole file's text; string values escaped as the key-file format wants.
// Control characters have no place in any value and are refused (nothing).
std::optional<std::string> desktop_entry_text(const DesktopEntry& e);
// The program an entry's Exec line starts, read the way GLib's desktop-file
// reader reads it (key-file unescaping, then the shell-like split, then the
// field code %% as %). Nothing when the file or its Exec cannot be read.
std::optional<std::string> desktop_entry_program(const std::filesystem::path& file);

}  // namespace qm::platform
