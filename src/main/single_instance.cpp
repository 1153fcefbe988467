#include "main/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace qm {

std::optional<InstancePlace> instance_place() {
  uid_t uid = ::getuid();
  fs::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    dir = fs::path(runtime) / platform::kAppIdentifier;
  else
    dir = names::kRuntimeFallbackPrefix + std::to_string(uid);
  if (!platform::secure_private_dir(dir, uid)) return std::nullopt;
  return InstancePlace{dir};
}

namespace {

// Reads the one byte of an accepted connection; a peer that connects and
// stays silent is dropped after a second so it cannot stall the watcher.
std::optional<char> read_message(int fd) {
  if (!platform::wait_readable(fd, std::chrono::milliseconds(1000))) return std::nullopt;
  char c = 0;
  for (;;) {
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace

std::optional<InstanceSignal> InstanceEvents::wait_for(std::optional<std::chrono::milliseconds> timeout) {
  if (empty()) return InstanceSignal::failed;
  if (pending_quit_) {
    pending_quit_ = false;
    return InstanceSignal::quit;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    std::optional<std::chrono::milliseconds> left;
    if (timeout) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left->count() < 0) left = std::chrono::milliseconds(0);
    }
    if (!platform::wait_readable(listener_.get(), left)) {
      if (timeout) return std::nullopt;
      return InstanceSignal::failed;
    }
    // Take every connection waiting now: repeated Shows collapse into one,
    // as an auto-reset event set twice wakes one wait.
    bool show = false, quit = false;
    for (;;) {
      platform::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return InstanceSignal::failed;
      }
      auto uid = platform::peer_uid(conn.get());
      if (!uid || *uid != owner_) continue;
      auto msg = read_message(conn.get());
      if (msg == kShowMessage) show = true;
      if (msg == kQuitMessage) quit = true;
    }
    if (show) {
      pending_quit_ = quit;
      return InstanceSignal::show;
    }
    if (quit) return InstanceSignal::quit;
  }
}

bool send_instance_message(const fs::path& socket_path, char message) {
  platform::UniqueFd fd = platform::connect_unix(socket_path);
  if (!fd.valid()) return false;
  for (;;) {
    ssize_t n = ::send(fd.get(), &message, 1, MSG_NOSIGNAL);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool has_relaunch_switch(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == kRelaunchSwitch) return true;
  return false;
}

void wait_for_previous_instance(const InstancePlace& place, int polls, std::chrono::milliseconds interval) {
  for (int i = 0; i < polls; ++i) {
    if (!platform::lock_is_held(place.lock_path())) return;
    std::this_thread::sleep_for(interval);
  }
}

int relaunch_polls() {
  if (const char* v = std::getenv("QM_TEST_RELAUNCH_POLLS"); v && *v) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (*end == '\0' && n >= 0 && n <= kRelaunchPolls) return static_cast<int>(n);
  }
  return kRelaunchPolls;
}

InstanceClaim claim_instance_in(const InstancePlace* place, uid_t owner) {
  InstanceClaim claim;
  claim.first = true;
  // Without a usable folder or lock this run goes on unprotected, and
  // without events, so nothing it does can disturb a copy that does run.
  if (!place) return claim;
  claim.lock = platform::open_lock_file(place->lock_path());
  if (!claim.lock.valid()) return claim;
  if (!platform::try_lock_exclusive(claim.lock.get())) {
    claim.lock.reset();
    claim.first = false;
    // When the running copy has its lock but not yet its socket, nobody is
    // told; this copy ends all the same.
    send_instance_message(place->socket_path(), kShowMessage);
    return claim;
  }
  platform::UniqueFd listener = platform::listen_unix(place->socket_path());
  if (listener.valid()) claim.events = InstanceEvents(std::move(listener), owner);
  return claim;
}

std::optional<InstanceEvents> claim_single_instance() {
  auto place = instance_place();
  InstanceClaim claim = claim_instance_in(place ? &*place : nullptr, ::getuid());
  if (!claim.first) return std::nullopt;
  // The lock lives as long as the process.
  (void)claim.lock.release();
  return std::move(claim.events);
}

std::optional<InstanceEvents> start_instance(const std::vector<std::string>& args) {
  if (has_relaunch_switch(args)) {
    if (auto place = instance_place()) wait_for_previous_instance(*place, relaunch_polls());
  }
  return claim_single_instance();
}

}  // namespace qm
