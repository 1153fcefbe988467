/*
 * Writes a file under a temporary name and renames it into place once its bytes are on disk. The
 * calls go open, write as often as needed, then commit; open_ records that a temporary file is
 * still to be removed. Leaving early at any step lets the destructor discard it, which
 * copy_file_replacing relies on for its error returns.
 */
#include "platform/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fs = std::filesystem;

namespace qm::platform {

ReplacingFile::~ReplacingFile() {
  if (open_) discard();
}

std::optional<std::string> ReplacingFile::fail(int e) {
  err_ = e;
  return os_error_text(e);
}

std::optional<std::string> ReplacingFile::open(const fs::path& final_path, const fs::path& temp, mode_t mode) {
  final_ = final_path;
  temp_ = temp;
  // unlink removes a link itself, never what it points to.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(errno);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno);
  fd_ = UniqueFd(fd);
  // Set before the mode change, so a failure there still gets the temporary file removed.
  open_ = true;
  // The umask must not take the execute bits of a program away.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  return std::nullopt;
}

std::optional<std::string> ReplacingFile::write(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // The system may take fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t w = ::write(fd_.get(), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return std::nullopt;
}

std::optional<std::string> ReplacingFile::commit() {
  // Flushed before the rename, or a crash could leave the final name on incomplete data.
  if (::fsync(fd_.get()) != 0) return fail(errno);
  // Released first, so the descriptor is not closed again even when close reports an error.
  int fd = fd_.release();
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temp_.c_str(), final_.c_str()) != 0) return fail(errno);
  // The temporary name is gone now, and the destructor must not unlink it.
  open_ = false;
  sync_dir(final_.parent_path().empty() ? fs::path(".") : final_.parent_path());
  return std::nullopt;
}

void ReplacingFile::discard() {
  fd_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  open_ = false;
}

void sync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

std::optional<std::string> copy_file_replacing(const fs::path& from, const fs::path& to, mode_t mode) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return os_error_text(errno);
  ReplacingFile out;
  fs::path temp = to;
  temp += ".tmp";
  if (auto e = out.open(to, temp, mode)) return e;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (n == 0) break;
    if (auto e = out.write(buf, static_cast<std::size_t>(n))) return e;
  }
  return out.commit();
}

}  // namespace qm::platform
