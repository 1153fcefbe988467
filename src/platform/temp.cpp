/*
 * Finds a private temporary folder, preferring one under the runtime directory and otherwise
 * making one with mkdtemp, which later calls reuse as long as it still passes the ownership check.
 */
#include "platform/temp.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/shell_os.h"

namespace qm::platform {

std::optional<std::filesystem::path> private_temp_dir() {
  static std::mutex lock;
  static std::optional<std::filesystem::path> made;
  std::lock_guard g(lock);
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/') {
    std::filesystem::path dir = std::filesystem::path(rt) / "quillmoor";
    if (secure_private_dir(dir, ::getuid())) return dir;
  }
  if (made && secure_private_dir(*made, ::getuid())) return made;
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "quillmoor-XXXXXX").string();
  // mkdtemp replaces the X characters inside pattern itself, so afterwards pattern holds the real
  // path.
  if (ec || !::mkdtemp(pattern.data())) return std::nullopt;
  if (!secure_private_dir(pattern, ::getuid())) return std::nullopt;
  made = std::filesystem::path(pattern);
  return made;
}

}  // namespace qm::platform
