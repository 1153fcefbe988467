// Processes by the file they run, their descendants, waiting for processes
// that are not our children, and starting a program in a session of its own.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

// A process as seen once: its id and its start time (clock ticks after boot),
// so that a later look never mistakes a new process with a reused id for it.
struct ProcessId {
  pid_t pid = 0;
  unsigned long long start = 0;
  bool operator==(const ProcessId&) const = default;
};

// This user's processes whose executable is the file at path (same device
// and inode, as /proc/<pid>/exe shows it). Empty when path cannot be read.
std::vector<ProcessId> processes_running_file(const std::filesystem::path& path);
// Every descendant of the given processes, as they stand now.
std::vector<ProcessId> descendants_of(const std::vector<ProcessId>& roots);
// True while the process runs (a zombie has ended).
bool process_alive(const ProcessId& p);
// Waits until the process has ended or the time is up; true when it ended.
bool wait_process_gone(const ProcessId& p, std::chrono::milliseconds limit);

// Starts program with argv (argv[0] first, no shell, no PATH search) in a new
// session, with working folder cwd, stdin from /dev/null and nothing of ours
// inherited but stdout and stderr; not waited for. An error text on failure.
std::optional<std::string> spawn_in_session(const std::string& program, const std::vector<std::string>& argv,
                                            const std::filesystem::path& cwd);

// Sends one byte to the Unix socket name in dir, but only when dir is a real
// folder (not a link) of this user and the socket is this user's too. False
// when nobody listens there or a check fails.
bool send_byte_to_own_socket(const std::filesystem::path& dir, const std::string& name, char byte);

}  // namespace qm::platform
