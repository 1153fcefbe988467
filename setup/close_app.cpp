/*
 * Asks a running copy of the app to quit, then waits within limits for it and the processes it
 * started to end. close_app finds the copy by its executable file, sends the quit message through
 * the socket in app_runtime_dir and polls until the limits run out. It returns nothing, so a
 * caller has to check for itself whether the copy has gone.
 */
#include "setup/close_app.h"

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/processes.h"
#include "platform/user_dirs.h"
#include "setup/setup_names.h"

namespace qm::setup {

CloseLimits close_limits() {
  CloseLimits l;
  if (const char* v = std::getenv("QM_TEST_CLOSE_LIMIT_MS"); v && *v) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    // Takes only a whole number below the default: 500 cuts both waits to half a second, while
    // 10000, -1 or "5s" changes nothing.
    if (*end == '\0' && ms >= 0 && ms < l.per_process.count()) {
      l.per_process = l.descendants = std::chrono::milliseconds(ms);
    }
  }
  return l;
}

std::filesystem::path app_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / names::kAppIdentifier;
  return names::kRuntimeFallbackPrefix + std::to_string(platform::current_user_id());
}

void close_app(const std::string& dir, const CloseLimits& limits) {
  std::vector<platform::ProcessId> running, children;
  std::filesystem::path exe = std::filesystem::path(dir) / names::kAppExecutable;
  // A folder that is no full path names no running file.
  if (exe.is_absolute()) {
    running = platform::processes_running_file(exe);
    // Noted before the Quit: once the app has gone its web processes have no parent to find them by.
    children = platform::descendants_of(running);
  }
  platform::send_byte_to_own_socket(app_runtime_dir(), names::kEventsSocketName, names::kQuitMessage);
  for (const auto& p : running) platform::wait_process_gone(p, limits.per_process);
  // The descendants share this one deadline, whereas each main process above has its own full
  // limit.
  auto deadline = std::chrono::steady_clock::now() + limits.descendants;
  for (;;) {
    bool any = false;
    for (const auto& c : children)
      if (platform::process_alive(c)) any = true;
    if (!any || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(limits.interval);
  }
}

}  // namespace qm::setup
