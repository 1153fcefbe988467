// One running copy per user. "A copy runs" means somebody holds the flock on
// running.lock in a private per-user folder; a second start asks the running
// copy to come forward (or, from the setup program, to quit) by sending one
// byte over the Unix socket beside the lock. The kernel drops the lock when
// the holder dies, however it dies, so a crashed copy never blocks the next.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell_os.h"
#include "shared/names.h"

namespace qm {

inline constexpr const char* kRelaunchSwitch = "--relaunch";
inline constexpr const char* kInstanceLockName = "running.lock";
inline constexpr const char* kInstanceSocketName = names::kEventsSocketName;
// The one-byte messages on the socket (the setup program sends kQuitMessage).
inline constexpr char kShowMessage = 'S';
inline constexpr char kQuitMessage = names::kQuitMessage;

inline constexpr int kRelaunchPolls = 75;

// A connection gets this long to send its byte; at most this many wait at once
// (the oldest silent one goes for a newer); out of descriptors, accepting
// pauses this long and then goes on.
inline constexpr std::chrono::milliseconds kInstanceReadDeadline{250};
inline constexpr std::size_t kMaxInstanceConnections = 32;
inline constexpr std::chrono::milliseconds kInstanceAcceptPause{100};
inline constexpr std::chrono::milliseconds kRelaunchPollInterval{200};

// Where the lock and the socket live.
struct InstancePlace {
  std::filesystem::path dir;
  std::filesystem::path lock_path() const { return dir / kInstanceLockName; }
  std::filesystem::path socket_path() const { return dir / kInstanceSocketName; }
};

// $XDG_RUNTIME_DIR/com.quillmoor.app, or /tmp/quillmoor-$UID where no runtime
// folder is set; made 0700 and checked to be ours. Nothing when it is not.
std::optional<InstancePlace> instance_place();

enum class InstanceSignal { show, quit, failed };

// The running copy's end of the socket: what the instance watcher waits on.
// Empty when the socket could not be made; then nobody waits.
class InstanceEvents {
 public:
  InstanceEvents() = default;
  InstanceEvents(platform::UniqueFd listener, uid_t owner) : listener_(std::move(listener)), owner_(owner) {}
  bool empty() const { return !listener_.valid(); }
  // Blocks until a Show or a Quit arrives from a process of the owner's uid.
  // Show requests that pile up before the wait count as one; when a Show and
  // a Quit are both pending, the Show is answered first. Connections are read
  // side by side, each within its own short deadline, so silent peers never
  // hold up a message from another.
  InstanceSignal wait() { return *wait_for(std::nullopt); }
  // As wait, giving up after timeout (nothing then).
  std::optional<InstanceSignal> wait_for(std::optional<std::chrono::milliseconds> timeout);

 private:
  struct Peer {
    platform::UniqueFd fd;
    std::chrono::steady_clock::time_point deadline;
  };
  // Takes what connections wait on the listener now; sets show / quit for
  // messages that were already there. False when the listener is broken.
  bool accept_waiting(bool& show, bool& quit);
  void keep(platform::UniqueFd conn);

  platform::UniqueFd listener_;
  uid_t owner_ = 0;
  bool pending_quit_ = false;
  std::vector<Peer> peers_;  // accepted, message not yet read
  std::chrono::steady_clock::time_point accept_paused_until_{};
};

// Sends one message to the copy listening at socket_path. False when nobody listens.
bool send_instance_message(const std::filesystem::path& socket_path, char message);

// True when some argument is exactly "--relaunch".
bool has_relaunch_switch(const std::vector<std::string>& args);

// After a relaunch: polls (interval apart) until the previous copy's lock is
// free, at most polls times, then returns whatever the state.
void wait_for_previous_instance(const InstancePlace& place, int polls = kRelaunchPolls,
                                std::chrono::milliseconds interval = kRelaunchPollInterval);
// The poll count: 75, or QM_TEST_RELAUNCH_POLLS when a test shortens it.
int relaunch_polls();

// The outcome of a claim in one place.
struct InstanceClaim {
  bool first = false;            // false: another copy runs and was asked to show
  InstanceEvents events;         // for the first copy
  platform::UniqueFd lock;       // held for as long as this stays open
};
// Claims place (nullptr: no usable place, so this run is unprotected and has no events).
InstanceClaim claim_instance_in(const InstancePlace* place, uid_t owner);

// The process's claim: the events when this is the first copy, nothing when
// another copy runs (it has been asked to show its window). The lock is kept
// until the process ends.
std::optional<InstanceEvents> claim_single_instance();
// The entry's first step: waits for a previous copy after "--relaunch", then claims.
std::optional<InstanceEvents> start_instance(const std::vector<std::string>& args);

}  // namespace qm
