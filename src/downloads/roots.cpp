/*
 * Turns a path given as text into the real path of a known download folder, or nothing. The form
 * of the text is tested first, then links are resolved, and the folders it is compared with are
 * resolved too, so two spellings of one folder match. The index file is read only when no folder
 * matched.
 */
#include "downloads/roots.h"

#include <sys/stat.h>

#include "downloads/rules.h"
#include "platform/known_folders.h"
#include "platform/page_paths.h"
#include "platform/system.h"

namespace qm::downloads {
namespace {

std::optional<fs::path> real_folder(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (ec || !fs::is_directory(r, ec)) return std::nullopt;
  return r;
}

bool same_real(const fs::path& real, const fs::path& other) {
  auto r = real_folder(other);
  return r && *r == real;
}

bool holds_index(const fs::path& folder) {
  struct stat st {};
  fs::path index = folder / kIndexFileName;
  // lstat doesn't follow links, so a link under the index's name is refused even when it leads to
  // a regular file.
  if (::lstat(index.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return read_download_index(folder).is_object();
}

}  // namespace

bool plain_absolute(const std::string& path) {
  return path.size() > 1 && path.back() != '/' && path.find("//") == std::string::npos &&
         platform::is_full_path(path);
}

std::optional<fs::path> known_download_root(const std::string& root) {
  if (!plain_absolute(root)) return std::nullopt;
  auto real = real_folder(root);
  // plain_absolute refuses "/" as text, but a link can still resolve to it.
  if (!real || *real == "/") return std::nullopt;
  if (auto videos = platform::videos_dir(); videos && same_real(*real, *videos / "quillmoor")) return real;
  for (const auto& picked : platform::folders_picked())
    if (same_real(*real, picked)) return real;
  if (holds_index(*real)) return real;
  return std::nullopt;
}

}  // namespace qm::downloads
