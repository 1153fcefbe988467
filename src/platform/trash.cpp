#include "platform/trash.h"

#include <gio/gio.h>

namespace qm::platform {

std::optional<std::string> recycle_file(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return std::nullopt;
  std::string text = error && error->message ? error->message : "the file could not go to the trash";
  if (error) g_error_free(error);
  return text;
}

}  // namespace qm::platform
