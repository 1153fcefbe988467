// The web-process extension of the app's web context and the data handed to it.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace qm::platform {

// Name of the folder beside the executable that holds the extension.
inline constexpr const char* kWebExtensionsFolder = "quillmoor-web-extensions";

// The folder beside the running executable (found through /proc/self/exe, never
// through the environment); empty when the executable cannot be read.
std::filesystem::path web_extensions_dir();

// Strings given to the extension when a web process starts (main thread, before
// the first web view is made; a later call reaches only web processes started later).
void set_web_extension_data(std::vector<std::string> data);

// Called once by init: wires the context's initialize-web-extensions signal.
void connect_web_extensions(WebKitWebContext* context);

}  // namespace qm::platform
