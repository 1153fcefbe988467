// POSIX pieces the application shell needs: private folders, lock files,
// Unix sockets with the peer's credentials, detached spawning and a thread
// with a chosen stack size. Every descriptor made here is close-on-exec.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

// Owns one file descriptor; closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

// "No such file or directory": the system's reason as a sentence shows it to the user
// (never the bare number).
std::string os_error_text(int err);

// Makes dir (mode 0700) when missing, then accepts it only when it is a real
// folder (not a link) owned by owner; group and other permissions are removed.
bool secure_private_dir(const std::filesystem::path& dir, uid_t owner);

// Opens (creating, 0600, never through a link) a lock file.
UniqueFd open_lock_file(const std::filesystem::path& path);
// An exclusive flock without waiting: true when granted.
bool try_lock_exclusive(int fd);
// True when another open of path holds an flock on it; false when the file is
// missing or free.
bool lock_is_held(const std::filesystem::path& path);

// A listening Unix stream socket (non-blocking) at path; a socket file left
// there by a copy that died is replaced. Invalid on failure.
UniqueFd listen_unix(const std::filesystem::path& path, std::string* error = nullptr);
// A connected Unix stream socket, invalid when nobody listens at path.
UniqueFd connect_unix(const std::filesystem::path& path);
// The uid of the process at the other end of a Unix socket.
std::optional<uid_t> peer_uid(int fd);
// Waits until fd is readable or the time is up; true when readable.
bool wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout);

// Starts program with argv (argv[0] first) without a shell and without
// waiting: stdin from /dev/null, the child in its own process group, nothing
// of ours inherited but stdout and stderr. An error text on failure.
std::optional<std::string> spawn_detached(const std::string& program, const std::vector<std::string>& argv);
// The path that starts this executable again, and the name it was started by.
inline constexpr const char* kSelfExe = "/proc/self/exe";
std::string self_exe_name();

// Runs fn on a new thread with the given stack size and waits for it. An error
// text (the system's) when the thread cannot be created.
std::optional<std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace qm::platform
