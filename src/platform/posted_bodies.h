// Raw bodies a page posts to the app's scheme ahead of the call that names
// them. Any frame inside a window can POST to the scheme (a no-cors request
// carries no Origin), so a body is taken only under an upload token the bridge
// handed to that window's page just before: one token per body, for the size
// the page declared, bound to the window. A POST under anything else is
// refused before a byte of it is read, and so can neither hold memory nor
// push out a body the page is waiting to name.
//
// A body comes in parts of at most kPart bytes, one after the other, each
// naming where it starts: WebKit holds about three copies of a POST's body
// while it hands it over, so a whole 20 MB body would cost 60 MB there on top
// of the one copy kept here; a part costs that only for itself.
#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform {

class PostedBodies {
 public:
  using Clock = std::chrono::steady_clock;
  // Tokens a window may hold at once (its oldest goes for a new one), and how
  // long a token or its body waits to be used.
  static constexpr std::size_t kPerWindow = 4;
  static constexpr Clock::duration kLife = std::chrono::seconds(60);

  static constexpr std::size_t kPart = 2u * 1024 * 1024;

  // A new token for one body of `size` bytes from `window`; "" when no random token could be made.
  std::string issue(const std::string& window, std::size_t size, Clock::time_point now);
  // A POST under `token` from `window` of the part starting at `at` may be
  // read: the token was handed to that window, its body is not whole yet, no
  // other part is being read, and `at` is where the parts before it ended. The
  // answer is the most the part may carry (the rest of the declared size, at
  // most kPart); the token is then held for this one read.
  std::optional<std::size_t> begin(const std::string& window, std::string_view token, std::size_t at,
                                   Clock::time_point now);
  // The part read under a begun token is added to its body, which is kept for
  // its call once whole; false when the token was let go meanwhile (its window
  // closed, or it aged out), or the part is empty or longer than begin allowed
  // (the token is then spent).
  bool arrived(std::string_view token, std::string_view part, Clock::time_point now);
  // A begun read that failed: the token is spent.
  void failed(std::string_view token);
  // The body of `window` under `token`, taken once; nullopt for any other token.
  std::optional<std::string> take(const std::string& window, std::string_view token, Clock::time_point now);
  // Everything a closed window held.
  void drop_window(const std::string& window);

  std::size_t size() const { return slots_.size(); }

 private:
  // awaiting: the next part (or the first) may come; reading: a part is being read; held: whole.
  enum class State { awaiting, reading, held };
  struct Slot {
    std::string window;
    std::size_t size = 0;
    State state = State::awaiting;
    std::string bytes;  // the parts so far
    std::size_t allowed = 0;  // what the part being read may carry
    Clock::time_point at;
  };
  void expire(Clock::time_point now);
  std::map<std::string, Slot, std::less<>> slots_;
};

}  // namespace qm::platform
