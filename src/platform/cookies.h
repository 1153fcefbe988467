// Reading a window's cookies from the shared web profile's cookie store.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

struct StoredCookie {
  std::string name, value;
  std::optional<std::string> domain, path;
  std::optional<std::int64_t> expires;  // Unix seconds; none: ends with the session
  std::optional<bool> secure, http_only;
  std::optional<std::string> same_site;  // "strict", "lax" or "none"
};

// The cookies of the store that apply to uri, as the web view of window
// `label` sees them, in the store's order. The read runs on the main loop and
// the caller waits for it, at most `limit`; none when the window is missing,
// the store reports an error or the time runs out. On the main thread it
// answers none at once: waiting there would stop the loop it waits for.
std::optional<std::vector<StoredCookie>> read_cookies(std::string_view label, const std::string& uri,
                                                      std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace qm::platform
