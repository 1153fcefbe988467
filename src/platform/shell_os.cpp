/*
 * Wraps Linux calls for private folders, lock files, Unix sockets, detached programs and threads
 * with a chosen stack size. UniqueFd owns the descriptors opened here, so an early return closes
 * them. The order matters between the lock and the socket: a process takes the lock with
 * open_lock_file and try_lock_exclusive before listen_unix, which removes a socket file it finds.
 * lock_is_held asks about that lock from outside, while connect_unix and peer_uid serve the two
 * ends of a connection.
 */
#include "platform/shell_os.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace fs = std::filesystem;

namespace qm::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Cleared so that a second reset cannot close the same number after it was given to another
  // file.
  fd_ = -1;
}

std::string os_error_text(int err) { return std::strerror(err); }

bool secure_private_dir(const fs::path& dir, uid_t owner) {
  // EEXIST also comes for a plain file or a link at dir; the open below refuses both.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Checked through a descriptor opened without following links, so what is
  // checked is what is used.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner) return false;
  // 0755 & 077 is 055, so the mode is cut to 0700; 0700 & 077 is 0 and is left alone.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return false;
  return true;
}

UniqueFd open_lock_file(const fs::path& path) {
  // A flock lasts as long as the open file behind it, so the caller must keep this descriptor for
  // as long as it wants the lock. Close-on-exec keeps started programs from holding it on.
  return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool try_lock_exclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool lock_is_held(const fs::path& path) {
  // Opened without O_CREAT: asking creates no file, and a missing one means no holder.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  // A shared lock conflicts only with the holder's exclusive one.
  for (;;) {
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
      ::flock(fd.get(), LOCK_UN);
      return false;
    }
    // EWOULDBLOCK alone means a holder; other errors answer false.
    if (errno != EINTR) return errno == EWOULDBLOCK;
  }
}

namespace {
bool unix_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The terminating zero must fit as well: with Linux's 108 bytes, a path of 107 passes and one of
  // 108 is refused.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}
}  // namespace

UniqueFd listen_unix(const fs::path& path, std::string* error) {
  sockaddr_un addr;
  if (!unix_address(path, addr)) {
    if (error) *error = "socket path too long";
    return {};
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    if (error) *error = os_error_text(errno);
    return {};
  }
  // Only the lock holder calls this, so whatever socket file is there was left
  // by a copy that ended without removing it.
  struct stat st {};
  // Anything but a socket is left in place, and bind then fails on it.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0) {
    if (error) *error = os_error_text(errno);
    return {};
  }
  return fd;
}

UniqueFd connect_unix(const fs::path& path) {
  sockaddr_un addr;
  if (!unix_address(path, addr)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  // A listener whose queue is full must not hold the caller for long.
  timeval limit{2, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {};
  return fd;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred {};
  socklen_t len = sizeof cred;
  // The kernel noted these credentials when the connection was made, so the peer cannot state them
  // itself.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

bool wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    // -1 makes poll wait without limit. With a timeout, the time left is worked out anew after
    // each signal.
    int ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, ms);
    // A hangup or error also counts as readable; the caller's next read shows which it was.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string self_exe_name() {
  std::error_code ec;
  fs::path p = fs::read_symlink(kSelfExe, ec);
  // When the link cannot be read, its own path is the answer.
  return ec ? std::string(kSelfExe) : p.string();
}

std::optional<std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Descriptors some library opened without close-on-exec stay ours too.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // In a group of its own, the program is not reached by signals sent to ours, such as Ctrl+C in a
  // terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> argv;
  // posix_spawn takes pointers to writable text, so argv points into this copy, which must outlive
  // the call.
  std::vector<std::string> copy = args;
  if (copy.empty()) copy.push_back(program);
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return os_error_text(rc);
  return std::nullopt;
}

namespace {
// Gives fn the signature pthread wants. An exception that leaves fn ends the whole program.
void* thread_entry(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

std::optional<std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return os_error_text(rc);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // A stack size the system refuses skips the start, and its error is returned below.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) return os_error_text(rc);
  // The join keeps fn alive while the thread uses it by pointer, and the caller waits until fn is
  // done.
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace qm::platform
