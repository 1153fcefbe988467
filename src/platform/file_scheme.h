// The further file schemes the app registers (see register_file_scheme).
#pragma once
#include <optional>
#include <string>

#include "platform/loopback_http.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace qm::platform {

// Registers every scheme given to register_file_scheme on the context.
void install_file_schemes(WebKitWebContext* context);

// The head the handler of scheme sees for uri, or nothing when the uri is
// not "<scheme>://localhost/…" (another host is never served).
std::optional<HttpHead> file_scheme_head(const std::string& scheme, const std::string& uri);

}  // namespace qm::platform
