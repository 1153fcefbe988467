// Raw bodies a page posts to the app's scheme ahead of the call that names
// them. Any frame inside a window can POST to the scheme (a no-cors request
// carries no Origin), so a body is taken only under an upload token the bridge
// handed to that window's page just before: one token per body, for the size
// the page declared, bound to the window. A POST under anything else is
// refused before a byte of it is read, and so can neither hold memory nor
// push out a body the page is waiting to name.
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

  // A new token for one body of `size` bytes from `window`; "" when no random token could be made.
  std::string issue(const std::string& window, std::size_t size, Clock::time_point now);
  // A POST under `token` from `window` may be read: the token was handed to
  // that window and has carried no body yet. The answer is the size declared
  // for it, the length the body must have; the token is then held for this one read.
  std::optional<std::size_t> begin(const std::string& window, std::string_view token, Clock::time_point now);
  // The body read under a begun token is kept for its call; false when the
  // token was let go meanwhile (its window closed, or it aged out).
  bool arrived(std::string_view token, std::string bytes, Clock::time_point now);
  // A begun read that failed: the token is spent.
  void failed(std::string_view token);
  // The body of `window` under `token`, taken once; nullopt for any other token.
  std::optional<std::string> take(const std::string& window, std::string_view token, Clock::time_point now);
  // Everything a closed window held.
  void drop_window(const std::string& window);

  std::size_t size() const { return slots_.size(); }

 private:
  enum class State { awaiting, reading, held };
  struct Slot {
    std::string window;
    std::size_t size = 0;
    State state = State::awaiting;
    std::string bytes;
    Clock::time_point at;
  };
  void expire(Clock::time_point now);
  std::map<std::string, Slot, std::less<>> slots_;
};

}  // namespace qm::platform
