/*
 * Tells a WebKitGTK context where its web-process extension lies and which strings to hand it. The
 * strings wait in one process-wide list; the signal handler reads that list each time it runs, so
 * data must be stored before the web process that needs it starts.
 */
#include "platform/web_extensions.h"

#include <webkit2/webkit2.h>

#include <system_error>

namespace qm::platform {

namespace {

std::vector<std::string>& extension_data() {
  static std::vector<std::string> data;
  return data;
}

void on_initialize(WebKitWebContext* context, gpointer) {
  std::filesystem::path dir = web_extensions_dir();
  // Without a folder the context gets neither directory nor data.
  if (dir.empty()) return;
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  std::vector<const char*> ptrs;
  // These pointers borrow from the stored strings; g_variant_new_strv copies the text, so they
  // need to last only until that call. The explicit length spares a closing null.
  for (const auto& s : extension_data()) ptrs.push_back(s.c_str());
  GVariant* v = g_variant_new_strv(ptrs.data(), static_cast<gssize>(ptrs.size()));
  webkit_web_context_set_web_extensions_initialization_user_data(context, v);  // takes the floating ref
}

}  // namespace

std::filesystem::path web_extensions_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path() / kWebExtensionsFolder;
}

void set_web_extension_data(std::vector<std::string> data) { extension_data() = std::move(data); }

void connect_web_extensions(WebKitWebContext* context) {
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize), nullptr);
}

}  // namespace qm::platform
