#include "platform/file_ops.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/shell_os.h"

namespace fs = std::filesystem;

namespace qm::platform {
namespace {

bool sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Copies the bytes of from into a new file at to (never through a link), keeping time and mode.
std::optional<std::string> copy_new(const fs::path& from, const fs::path& to, bool moving = false) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return os_error_text(errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return os_error_text(e);
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return os_error_text(e);
  }
  auto fail = [&](int e) -> std::optional<std::string> {
    ::close(in);
    ::close(out);
    ::unlink(to.c_str());
    return os_error_text(e);
  };
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(errno);
      off += w;
    }
    if (moving) hold_here_for_tests("move");
  }
  ::fchmod(out, st.st_mode & 07777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0) return fail(errno);
  if (::fsync(out) != 0) return fail(errno);
  ::close(in);
  if (::close(out) != 0) {
    int e = errno;
    ::unlink(to.c_str());
    return os_error_text(e);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return std::nullopt;
  return os_error_text(errno);
}

std::optional<std::string> copy_file_keeping_time(const fs::path& from, const fs::path& to) {
  if (auto e = copy_new(from, to)) return e;
  sync_dir(to.parent_path());
  return std::nullopt;
}

std::optional<std::string> move_file(const fs::path& from, const fs::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return std::nullopt;
  if (errno != EXDEV) return os_error_text(errno);
  fs::path tmp = to;
  tmp += ".moving";
  // A copy of this same move that an earlier run left half-made (the app was killed
  // or the drive pulled mid-copy): the name is ours and the destination itself is
  // still free, so it goes. Anything else under that name (a link, a folder) stays
  // and the copy below refuses it.
  struct stat left {};
  if (::lstat(tmp.c_str(), &left) == 0 && S_ISREG(left.st_mode)) ::unlink(tmp.c_str());
  if (auto e = copy_new(from, tmp, true)) return e;
  if (auto e = rename_no_replace(tmp, to)) {
    ::unlink(tmp.c_str());
    return e;
  }
  sync_dir(to.parent_path());
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return os_error_text(err);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> free_bytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace qm::platform
