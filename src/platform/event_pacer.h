// Events that come many times a second (a download's progress) go to a page together:
// at most one delivery every `every`, carrying all that waited, in the order they came.
// Each delivery costs the page a script call and a wake-up, whatever it carries.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

class EventPacer {
 public:
  using Clock = std::chrono::steady_clock;
  struct Event {
    std::string name, payload;
  };
  // What the caller does after `add`: send now, send after `wait`, or nothing (a send is due already).
  struct Next {
    enum Kind { nothing, send_now, send_later } kind = nothing;
    std::chrono::milliseconds wait{0};
  };
  static constexpr std::size_t kMostWaiting = 256;  // a full queue goes at once

  explicit EventPacer(std::chrono::milliseconds every = std::chrono::milliseconds(250)) : every_(every) {}

  Next add(Event e, Clock::time_point now);
  // Every waiting event, oldest first; the next paced send is no sooner than `every` after now.
  std::vector<Event> take(Clock::time_point now);
  bool empty() const { return waiting_.empty(); }

 private:
  std::chrono::milliseconds every_;
  std::vector<Event> waiting_;
  bool due_ = false;
  std::optional<Clock::time_point> last_;  // the last send, none yet: the next goes at once
};

}  // namespace qm::platform
