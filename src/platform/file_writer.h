// Writing a file so that it appears whole or not at all: the bytes go to a
// sibling temporary name made without following links, are flushed to disk,
// and the temporary file is renamed over the final name; the folder is
// flushed after the rename. Until the rename, a file already at the final
// name stays untouched.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/shell_os.h"

namespace qm::platform {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // An unfinished file is removed.
  ~ReplacingFile();

  // Removes whatever is at temp (a left-over file or a link, never its
  // target), then creates temp exclusively with mode. An error text on failure.
  std::optional<std::string> open(const std::filesystem::path& final_path, const std::filesystem::path& temp,
                                  mode_t mode);
  std::optional<std::string> write(const void* data, std::size_t n);
  // Flushes, closes, renames over the final name and flushes the folder.
  std::optional<std::string> commit();
  // Closes and removes the temporary file (errors ignored).
  void discard();
  // The system's error number of the last failure.
  int last_errno() const { return err_; }

 private:
  std::optional<std::string> fail(int e);
  UniqueFd fd_;
  std::filesystem::path final_, temp_;
  bool open_ = false;
  int err_ = 0;
};

// Copies from to to through a temporary sibling (to + ".tmp"), as above.
std::optional<std::string> copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                               mode_t mode);
// Flushes a folder's entries to disk (errors ignored).
void sync_dir(const std::filesystem::path& dir);

}  // namespace qm::platform
