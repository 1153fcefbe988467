/*
 * Moves files to the trash through GIO and reports a failure as text, with or without GIO's error
 * code; a separate query tells beforehand whether a path can go there.
 */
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

std::optional<RecycleError> recycle_file_with_code(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return std::nullopt;
  RecycleError e;
  // Zero is used when GIO set no error, but it is also the value of G_IO_ERROR_FAILED, so the code
  // alone does not tell the two apart.
  e.code = error ? error->code : 0;
  e.message = error && error->message ? error->message : "the file could not go to the trash";
  if (error) g_error_free(error);
  return e;
}

bool can_recycle(const std::filesystem::path& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(f, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(f);
  // A path that cannot be queried, such as a missing file, counts as one that cannot be trashed.
  if (!info) return false;
  bool can = g_file_info_get_attribute_boolean(info, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH);
  g_object_unref(info);
  return can;
}

}  // namespace qm::platform
