#include "main/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>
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

using Clock = std::chrono::steady_clock;

enum class Read { got, later, gone };

// One byte from a connection that does not block: got it, nothing yet, or the peer is done.
Read read_byte(int fd, char* c) {
  for (;;) {
    ssize_t n = ::recv(fd, c, 1, MSG_DONTWAIT);
    if (n == 1) return Read::got;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::later;
    return Read::gone;
  }
}

void note(char c, bool& show, bool& quit) {
  if (c == kShowMessage) show = true;
  if (c == kQuitMessage) quit = true;
}

}  // namespace

void InstanceEvents::keep(platform::UniqueFd conn) {
  if (peers_.size() >= kMaxInstanceConnections) peers_.erase(peers_.begin());
  peers_.push_back({std::move(conn), Clock::now() + kInstanceReadDeadline});
}

bool InstanceEvents::accept_waiting(bool& show, bool& quit) {
  // A bounded round, so a stream of connections cannot keep the wait from answering.
  for (std::size_t round = 0; round < 4 * kMaxInstanceConnections; ++round) {
    platform::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn.valid()) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: a silent peer of ours makes room, else accepting
        // pauses for a moment; either way the listener goes on.
        if (!peers_.empty()) {
          peers_.erase(peers_.begin());
          continue;
        }
        accept_paused_until_ = Clock::now() + kInstanceAcceptPause;
        return true;
      }
      return false;
    }
    auto uid = platform::peer_uid(conn.get());
    if (!uid || *uid != owner_) continue;
    char c = 0;
    switch (read_byte(conn.get(), &c)) {
      case Read::got:
        note(c, show, quit);
        break;
      case Read::later:
        keep(std::move(conn));
        break;
      case Read::gone:
        break;
    }
  }
  return true;
}

std::optional<InstanceSignal> InstanceEvents::wait_for(std::optional<std::chrono::milliseconds> timeout) {
  if (empty()) return InstanceSignal::failed;
  if (pending_quit_) {
    pending_quit_ = false;
    return InstanceSignal::quit;
  }
  auto until = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  std::vector<pollfd> fds;
  for (;;) {
    auto now = Clock::now();
    std::erase_if(peers_, [&](const Peer& p) { return p.deadline <= now; });
    bool listening = now >= accept_paused_until_;
    // Sleep until something is readable or the nearest deadline: the caller's,
    // a connection's, or the end of a pause.
    std::optional<Clock::time_point> wake;
    auto sooner = [&](Clock::time_point t) {
      if (!wake || t < *wake) wake = t;
    };
    if (timeout) sooner(until);
    for (const auto& p : peers_) sooner(p.deadline);
    if (!listening) sooner(accept_paused_until_);
    int ms = -1;
    if (wake) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
      ms = left > 0 ? static_cast<int>(left) : 0;
    }
    fds.clear();
    if (listening) fds.push_back({listener_.get(), POLLIN, 0});
    for (const auto& p : peers_) fds.push_back({p.fd.get(), POLLIN, 0});
    int rc = ::poll(fds.data(), fds.size(), ms);
    if (rc < 0 && errno != EINTR) return InstanceSignal::failed;
    bool show = false, quit = false;
    if (rc > 0) {
      // Connections first: each one read frees its place for the listener's next.
      std::size_t base = listening ? 1 : 0;
      std::vector<Peer> still;
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        char c = 0;
        Read r = fds[base + i].revents ? read_byte(peers_[i].fd.get(), &c) : Read::later;
        if (r == Read::got) note(c, show, quit);
        if (r == Read::later) still.push_back(std::move(peers_[i]));
      }
      peers_ = std::move(still);
      if (listening) {
        if (fds[0].revents & (POLLERR | POLLNVAL)) return InstanceSignal::failed;
        if ((fds[0].revents & POLLIN) && !accept_waiting(show, quit)) return InstanceSignal::failed;
      }
    }
    if (show) {
      pending_quit_ = quit;
      return InstanceSignal::show;
    }
    if (quit) return InstanceSignal::quit;
    if (timeout && Clock::now() >= until) return std::nullopt;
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
