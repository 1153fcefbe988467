/*
 * Looks up the videos and pictures folders through one shared helper, which returns a path without
 * checking that the folder exists.
 */
#include "platform/known_folders.h"

#include <glib.h>

#include <cstdlib>

namespace qm::platform {
namespace {
std::optional<std::filesystem::path> special(GUserDirectory which, const char* fallback) {
  if (const char* d = g_get_user_special_dir(which); d && *d) return std::filesystem::path(d);
  const char* home = std::getenv("HOME");
  // An empty HOME would otherwise yield a relative path such as "Videos".
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / fallback;
}
}  // namespace

std::optional<std::filesystem::path> videos_dir() { return special(G_USER_DIRECTORY_VIDEOS, "Videos"); }
std::optional<std::filesystem::path> pictures_dir() { return special(G_USER_DIRECTORY_PICTURES, "Pictures"); }

}  // namespace qm::platform
