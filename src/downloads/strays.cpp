// What a killed run leaves in the download folder and the runtime folder, and
// the sweep that removes it at the next start: only files of the app's own
// making, and only those older than the run, so nothing in flight is touched.
#include <sys/stat.h>
#include <unistd.h>

#include "downloads/library.h"
#include "downloads/rules.h"
#include "platform/files.h"

namespace qm::downloads {
namespace {

// A regular file made before the run began.
bool older_than(const fs::path& p, const timespec& run_start) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The change time: set by the system when the file is made, never back-dated by a copy.
  return st.st_ctim.tv_sec < run_start.tv_sec ||
         (st.st_ctim.tv_sec == run_start.tv_sec && st.st_ctim.tv_nsec < run_start.tv_nsec);
}

bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

}  // namespace

bool is_moving_leftover_name(std::string_view name) {
  constexpr std::string_view tail = ".moving";
  if (name.size() <= tail.size() || name.substr(name.size() - tail.size()) != tail) return false;
  std::string_view target = name.substr(0, name.size() - tail.size());
  // A download, its picture or one of its caption files, as a move copies them.
  if (is_downloaded_media(fs::path(std::string(target)))) return true;
  auto dot = target.rfind('.');
  if (dot == std::string_view::npos) return false;
  if (target.substr(dot + 1) == "jpg") return parse_download_name(target.substr(0, dot)).has_value();
  auto caption = caption_name_parts(target);
  return caption && parse_download_name(caption->first).has_value();
}

bool is_info_leftover_name(std::string_view name) {
  // quillmoor-info-<pid>-<id>.info.json, and yt-dlp's own temporary copies of it.
  constexpr std::string_view head = "quillmoor-info-", mid = ".info.json";
  if (name.substr(0, head.size()) != head) return false;
  std::string_view rest = name.substr(head.size());
  auto at = rest.find(mid);
  if (at == std::string_view::npos) return false;
  std::string_view ids = rest.substr(0, at);
  auto dash = ids.find('-');
  return dash != std::string_view::npos && all_digits(ids.substr(0, dash)) && all_digits(ids.substr(dash + 1));
}

void sweep_download_folder(const fs::path& folder, const timespec& run_start) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  platform::remove_write_leftovers_of(folder / kIndexFileName);
  walk_files(folder, 3, [&](const fs::path& p) {
    if (is_moving_leftover_name(p.filename().string()) && older_than(p, run_start)) ::unlink(p.c_str());
  });
}

void sweep_runtime_folder(const fs::path& dir, const timespec& run_start) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (is_info_leftover_name(it->path().filename().string()) && older_than(it->path(), run_start))
      ::unlink(it->path().c_str());
}

}  // namespace qm::downloads
