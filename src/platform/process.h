// Outside programs: started without a shell or a window, in a process group
// of their own, and the signals that end, freeze and let go of such a group.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell_os.h"

namespace qm::platform {

struct Command {
  std::string program;            // a path; PATH is never searched
  std::vector<std::string> args;  // after argv[0]
  std::optional<std::filesystem::path> cwd;
  bool pipe_stdout = true;
  bool pipe_stderr = true;
  int nice = 0;  // raised priority number (10: below normal), set right after the start
};

// A started child: its pid (also its process group id) and the read ends of its pipes.
struct Child {
  pid_t pid = -1;
  UniqueFd out, err;
};

// posix_spawn with an argument list: stdin from /dev/null, every descriptor
// of ours closed in the child, the child leading a process group of its own,
// signals at their defaults. The system's error text on failure.
std::optional<Child> spawn(const Command& cmd, std::string* error);

// Waits until the child has ended without reaping it, so its pid stays taken
// until reap: callers can forget the pid first and no signal reaches a reused one.
// The exit code, or -1 when it ended by a signal or cannot be waited for.
int wait_exit_keep(pid_t pid);
void reap(pid_t pid);

struct RunResult {
  int exit_code = -1;
  std::string out, err;
};
// Starts the command, reads its output and error output together to their
// ends, waits for it. Nothing (with the error) when it cannot be started.
std::optional<RunResult> run(const Command& cmd, std::string* error);

// Reads fd to its end.
std::string read_all(int fd);

// SIGKILL to the whole process group.
void kill_group(pid_t pgid);
// Freezes the group and every descendant outside it (two passes over /proc,
// for a process started while the first ran). The frozen pids, or nothing
// when one could not be frozen (then every one frozen so far is let go).
std::optional<std::vector<pid_t>> suspend_tree(pid_t root);
// SIGSTOP or SIGCONT to one process; the group too when pid leads one.
bool set_suspended(pid_t pid, bool suspend);
// The process's state letter from /proc ("T" when stopped); empty when gone.
std::string process_state(pid_t pid);
// Parent pid of every process, read from /proc.
std::vector<std::pair<pid_t, pid_t>> process_parents();

}  // namespace qm::platform
