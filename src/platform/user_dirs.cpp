/*
 * Finds the user's folders and this program's own file from the environment, GLib's user folder
 * settings and /proc. Folder values must start with "/" to be used, so no result hangs on the
 * working directory; home_dir feeds the two XDG fallbacks.
 */
#include "platform/user_dirs.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace qm::platform {
namespace {
std::optional<fs::path> absolute_env(const char* name) {
  // Unset, empty and relative values all give nothing; an empty string's first character is its
  // terminator, not "/".
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return fs::path(v);
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> home_dir() { return absolute_env("HOME"); }

fs::path temp_dir() { return absolute_env("TMPDIR").value_or(fs::path("/tmp")); }

std::optional<fs::path> xdg_data_home() {
  if (auto v = absolute_env("XDG_DATA_HOME")) return v;
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> xdg_config_home() {
  if (auto v = absolute_env("XDG_CONFIG_HOME")) return v;
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

std::optional<fs::path> desktop_dir() {
  // GLib owns this string: it is copied into a path and must not be freed here.
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (!d || d[0] != '/') return std::nullopt;
  return fs::path(d);
}

unsigned current_user_id() { return ::getuid(); }

std::optional<fs::path> self_exe_path() {
  std::error_code ec;
  // The error_code form reports a failed read as a value instead of throwing.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace qm::platform
