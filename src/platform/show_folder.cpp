/*
 * Shows a folder by asking the file manager on the session bus first and, when that call brings no
 * reply, by launching the default handler for the folder's URI.
 */
#include "platform/show_folder.h"

#include <gio/gio.h>

namespace qm::platform {

bool file_manager_show(const char* method, const char* uri) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const char* uris[] = {uri, nullptr};
  // The "^as" part reads uris as a C array, so its closing nullptr is what ends the list; the call
  // blocks this thread for up to 3000 ms.
  GVariant* res = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", method,
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  g_object_unref(bus);
  if (!res) return false;
  g_variant_unref(res);
  return true;
}

std::optional<std::string> show_folder(const std::filesystem::path& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  const bool shown = file_manager_show("ShowFolders", uri);
  std::optional<std::string> out;
  if (!shown) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
      out = err ? std::string(err->message) : std::string("cannot open the folder");
      if (err) g_error_free(err);
    }
  }
  g_free(uri);
  return out;
}

}  // namespace qm::platform
