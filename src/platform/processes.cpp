/*
 * Finds processes by walking /proc, waits for them to end, starts programs in their own session
 * and sends a byte to a Unix socket. all_pids and read_stat supply the raw data, from which the
 * finders build pairs of pid and start time. process_alive compares such a pair with /proc again,
 * and both descendants_of and wait_process_gone rely on it to tell a reused pid apart. Nothing is
 * cached, and a process that vanishes during a walk is skipped.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/shell_os.h"

extern char** environ;

namespace fs = std::filesystem;

namespace qm::platform {
namespace {

struct Stat {
  char state = '?';
  pid_t ppid = 0;
  unsigned long long start = 0;
};

// Fields of /proc/<pid>/stat after the command name, which may hold spaces
// and parentheses and so is skipped up to its last ')'.
std::optional<Stat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  Stat s;
  std::string field;
  // State and parent are fields 3 and 4; the loop then drops 17 words, so the next one read is
  // field 22.
  rest >> s.state >> s.ppid;
  // Fields 5 to 21, then the start time (field 22).
  for (int i = 5; i <= 21 && rest >> field; ++i) {
  }
  // A line cut short leaves the stream failed, and gives nothing rather than a start time of 0.
  if (!(rest >> s.start)) return std::nullopt;
  return s;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long v = std::strtol(e->d_name, &end, 10);
    // The whole name must be a number: "1234" passes, while "self" stops at its first letter.
    if (end && *end == '\0' && v > 0) out.push_back(static_cast<pid_t>(v));
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::vector<ProcessId> processes_running_file(const fs::path& path) {
  std::vector<ProcessId> out;
  struct stat target {};
  // stat follows links, so a path that links to the program matches it too.
  if (::stat(path.c_str(), &target) != 0) return out;
  const uid_t me = ::getuid();
  for (pid_t pid : all_pids()) {
    std::string dir = "/proc/" + std::to_string(pid);
    struct stat owner {}, exe {};
    if (::stat(dir.c_str(), &owner) != 0 || owner.st_uid != me) continue;
    if (::stat((dir + "/exe").c_str(), &exe) != 0) continue;
    // A file put in place of the old one has another inode, so processes still running the old one
    // do not match.
    if (exe.st_dev != target.st_dev || exe.st_ino != target.st_ino) continue;
    auto st = read_stat(pid);
    if (!st || st->state == 'Z') continue;
    out.push_back({pid, st->start});
  }
  return out;
}

std::vector<ProcessId> descendants_of(const std::vector<ProcessId>& roots) {
  // One snapshot of parent to children serves the whole walk. Roots are not listed themselves,
  // unless one descends from another.
  std::multimap<pid_t, ProcessId> children;
  for (pid_t pid : all_pids()) {
    if (auto st = read_stat(pid); st && st->state != 'Z') children.emplace(st->ppid, ProcessId{pid, st->start});
  }
  std::vector<ProcessId> out, todo;
  // A root that has ended is dropped, as its pid may now belong to a stranger with children of its
  // own.
  for (const auto& r : roots)
    if (process_alive(r)) todo.push_back(r);
  while (!todo.empty()) {
    ProcessId p = todo.back();
    todo.pop_back();
    auto [a, b] = children.equal_range(p.pid);
    for (auto it = a; it != b; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

bool process_alive(const ProcessId& p) {
  auto st = read_stat(p.pid);
  return st && st->start == p.start && st->state != 'Z';
}

bool wait_process_gone(const ProcessId& p, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A pidfd becomes readable when the process ends; it names this very
  // process, so a reused id cannot fool the wait.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
  if (fd >= 0) {
    UniqueFd owned(fd);
    // Checked after the pidfd is open: if the start time still matches now, the descriptor stands
    // for p and not for a later process with its pid.
    if (!process_alive(p)) return true;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd pf{fd, POLLIN, 0};
      // The time left is worked out anew on each turn, so signals do not lengthen the wait. It is
      // held at 0 or above because poll takes a negative time as forever.
      int rc = ::poll(&pf, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (rc > 0) return true;
      if (rc == 0) return !process_alive(p);
      if (errno != EINTR) break;
    }
  }
  // Reached when there is no pidfd or poll failed. The deadline is checked before each sleep, so
  // this way can overrun it by about 50 ms.
  while (process_alive(p)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::optional<std::string> spawn_in_session(const std::string& program, const std::vector<std::string>& args,
                                            const fs::path& cwd) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // A new session has no controlling terminal, so closing ours does not hang the program up.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> copy = args;
  // The program needs an argv[0]; an empty list gets its path.
  if (copy.empty()) copy.push_back(program);
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return os_error_text(rc);
  return std::nullopt;
}

bool send_byte_to_own_socket(const fs::path& dir, const std::string& name, char byte) {
  const uid_t me = ::getuid();
  struct stat d {}, sock {};
  // lstat does not follow links, so a link in place of the folder or the socket is refused before
  // connecting.
  if (::lstat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode) || d.st_uid != me) return false;
  fs::path path = dir / name;
  if (::lstat(path.c_str(), &sock) != 0 || !S_ISSOCK(sock.st_mode) || sock.st_uid != me) return false;
  UniqueFd fd = connect_unix(path);
  if (!fd.valid()) return false;
  for (;;) {
    // With MSG_NOSIGNAL a peer that hung up gives an error instead of a SIGPIPE, which would by
    // default end this process.
    ssize_t n = ::send(fd.get(), &byte, 1, MSG_NOSIGNAL);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace qm::platform
