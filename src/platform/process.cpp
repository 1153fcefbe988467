/*
 * Starts programs with posix_spawn, collects their output over pipes, and ends or freezes process
 * trees by signal. run joins the first part: spawn hands back a Child that owns the read ends, a
 * poll loop drains them, then wait_exit_keep takes the exit status and reap frees the pid, in that
 * order. suspend_tree gets the shape of the tree from process_parents and signals it through
 * set_suspended. No state is kept between calls; the pid is the handle that links them.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qm::platform {
namespace {

// Close-on-exec keeps these ends out of programs other threads start meanwhile. The dup2 in spawn
// makes copies without the flag, so the child's 1 and 2 survive the exec.
bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

}  // namespace

std::optional<Child> spawn(const Command& cmd, std::string* error) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // Closes the pipe ends opened so far (-1 marks one that was not). The error number is passed by
  // value, so the closes cannot overwrite it.
  auto fail = [&](int e) -> std::optional<Child> {
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
    if (error) *error = os_error_text(e);
    return std::nullopt;
  };
  if (cmd.pipe_stdout && !make_pipe(out)) return fail(errno);
  if (cmd.pipe_stderr && !make_pipe(err)) return fail(errno);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  int devnull_out = cmd.pipe_stdout ? -1 : 1;
  if (cmd.pipe_stdout) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (cmd.pipe_stderr) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  (void)devnull_out;
  // Nothing of ours beyond the three standard descriptors reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // File actions run before the exec, so a relative program path is looked up from cwd.
  if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The system lets nobody change how these two signals act, so they stay out of the reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  // Blocked and ignored signals would otherwise pass through the exec into the program.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 means the child's own pid, which is why that pid also works for kill_group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_s;
  argv_s.push_back(cmd.program);
  argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
  // These pointers lead into argv_s, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error instead of setting errno.
  if (rc != 0) return fail(rc);
  if (cmd.nice > 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), cmd.nice);
  Child c;
  c.pid = pid;
  // Our copy of the write end has to go, or the pipe would keep a writer and reading would never
  // reach its end.
  if (cmd.pipe_stdout) {
    ::close(out[1]);
    c.out = UniqueFd(out[0]);
  }
  if (cmd.pipe_stderr) {
    ::close(err[1]);
    c.err = UniqueFd(err[0]);
  }
  return c;
}

int wait_exit_keep(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return -1;
  }
  // exit(3) gives CLD_EXITED with status 3; a SIGKILL gives CLD_KILLED with status 9, which must
  // not pass for an exit code.
  return info.si_code == CLD_EXITED ? info.si_status : -1;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read error ends the loop like the end of the file: what came before it is returned.
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  return out;
}

std::optional<RunResult> run(const Command& cmd, std::string* error) {
  auto child = spawn(cmd, error);
  if (!child) return std::nullopt;
  RunResult r;
  // fds[i] fills sinks[i]. Both pipes are served in one loop because a child blocked on one full
  // pipe would never close the other.
  std::vector<pollfd> fds;
  std::vector<std::string*> sinks;
  if (child->out.valid()) {
    fds.push_back({child->out.get(), POLLIN, 0});
    sinks.push_back(&r.out);
  }
  if (child->err.valid()) {
    fds.push_back({child->err.get(), POLLIN, 0});
    sinks.push_back(&r.err);
  }
  char buf[65536];
  while (!fds.empty()) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size();) {
      // A hangup without data counts too: the read then returns 0 and the pipe is dropped.
      if (fds[i].revents) {
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds.erase(fds.begin() + static_cast<long>(i));
          sinks.erase(sinks.begin() + static_cast<long>(i));
          // The erase moved the next entry to i, so i stays.
          continue;
        }
      }
      ++i;
    }
  }
  r.exit_code = wait_exit_keep(child->pid);
  reap(child->pid);
  return r;
}

void kill_group(pid_t pgid) {
  // kill(-1) would reach all processes we may signal, and kill(0) our own group.
  if (pgid > 1) ::kill(-pgid, SIGKILL);
}

std::vector<std::pair<pid_t, pid_t>> process_parents() {
  std::vector<std::pair<pid_t, pid_t>> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string text;
    if (!std::getline(in, text)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and brackets.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) S 7" the last bracket leaves " S 7": state S, parent 7.
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (!(rest >> state >> ppid)) continue;
    out.emplace_back(static_cast<pid_t>(std::atol(e->d_name)), static_cast<pid_t>(ppid));
  }
  ::closedir(d);
  return out;
}

std::string process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return "";
  auto close = text.rfind(')');
  // In "42 (sh) T 1" the bracket is at 6 and the letter at 8.
  if (close == std::string::npos || close + 2 >= text.size()) return "";
  return text.substr(close + 2, 1);
}

bool set_suspended(pid_t pid, bool suspend) {
  if (pid <= 1) return false;
  int sig = suspend ? SIGSTOP : SIGCONT;
  // The group signal's result is ignored; the answer is that of the signal to pid itself.
  if (::getpgid(pid) == pid) ::kill(-pid, sig);
  return ::kill(pid, sig) == 0;
}

std::optional<std::vector<pid_t>> suspend_tree(pid_t root) {
  std::vector<pid_t> suspended;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<pid_t> tree = {root};
    auto parents = process_parents();
    // The tree grows while it is walked: from root 10, the pairs (20,10) and (30,20) add 20, then
    // 30.
    for (std::size_t i = 0; i < tree.size(); ++i)
      for (auto [pid, ppid] : parents)
        if (ppid == tree[i] && pid != ppid && std::find(tree.begin(), tree.end(), pid) == tree.end())
          tree.push_back(pid);
    for (pid_t p : tree) {
      if (std::find(suspended.begin(), suspended.end(), p) != suspended.end()) continue;
      if (set_suspended(p, true)) {
        suspended.push_back(p);
      } else if (p == root) {
        // Without its root frozen the tree counts as running, so the others are let go.
        for (pid_t s : suspended) set_suspended(s, false);
        return std::nullopt;
      }
      // A descendant that ended meanwhile needs no freezing.
    }
  }
  return suspended;
}

}  // namespace qm::platform
