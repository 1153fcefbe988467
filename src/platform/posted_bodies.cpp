/*
 * Collects a body of announced size part by part under a random token, then hands it out once.
 * begin moves a slot from awaiting to reading; arrived returns it to awaiting or, at full size,
 * makes it held for take. Each arrived therefore needs its own begin.
 */
#include "platform/posted_bodies.h"

#include <algorithm>

#include "platform/random.h"

namespace qm::platform {

void PostedBodies::expire(Clock::time_point now) {
  for (auto it = slots_.begin(); it != slots_.end();) {
    // Age counts from issue or the last accepted part; begin does not renew it.
    if (now - it->second.at > kLife) it = slots_.erase(it);
    else ++it;
  }
}

std::string PostedBodies::issue(const std::string& window, std::size_t size, Clock::time_point now) {
  expire(now);
  std::size_t held = 0;
  auto oldest = slots_.end();
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->second.window != window) continue;
    ++held;
    if (oldest == slots_.end() || it->second.at < oldest->second.at) oldest = it;
  }
  // Room is made whatever the oldest slot's state, so an unfinished body can be dropped too.
  if (held >= kPerWindow) slots_.erase(oldest);
  std::string token = random_token();
  if (token.empty()) return token;
  slots_[token] = Slot{window, size, State::awaiting, {}, 0, now};
  return token;
}

std::optional<std::size_t> PostedBodies::begin(const std::string& window, std::string_view token, std::size_t at,
                                               Clock::time_point now) {
  expire(now);
  auto it = slots_.find(token);
  if (it == slots_.end()) return std::nullopt;
  Slot& s = it->second;
  // The offset must equal the bytes already stored, so a repeated or skipped part is refused and
  // the slot stays as it was.
  if (s.window != window || s.state != State::awaiting || at != s.bytes.size()) return std::nullopt;
  // The whole body's room is taken once, so the parts never move it.
  if (at == 0) s.bytes.reserve(s.size);
  s.state = State::reading;
  // If kPart were 4, a size of 10 would allow 4, 4, then 2.
  s.allowed = std::min(s.size - at, kPart);
  return s.allowed;
}

bool PostedBodies::arrived(std::string_view token, std::string_view part, Clock::time_point now) {
  auto it = slots_.find(token);
  if (it == slots_.end() || it->second.state != State::reading) return false;
  Slot& s = it->second;
  // Only an empty body comes as an empty part.
  if (part.size() > s.allowed || (part.empty() && s.size != 0)) {
    slots_.erase(it);
    return false;
  }
  s.bytes.append(part);
  // With size 0, one empty part gives 0 == 0 and the slot is held.
  s.state = s.bytes.size() == s.size ? State::held : State::awaiting;
  s.at = now;
  return true;
}

void PostedBodies::failed(std::string_view token) {
  auto it = slots_.find(token);
  // A late failure cannot discard a body that is already held.
  if (it != slots_.end() && it->second.state == State::reading) slots_.erase(it);
}

std::optional<std::string> PostedBodies::take(const std::string& window, std::string_view token,
                                              Clock::time_point now) {
  expire(now);
  auto it = slots_.find(token);
  if (it == slots_.end() || it->second.window != window || it->second.state != State::held) return std::nullopt;
  std::string bytes = std::move(it->second.bytes);
  // Erasing the slot makes a second take with this token return nothing.
  slots_.erase(it);
  return bytes;
}

void PostedBodies::drop_window(const std::string& window) {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->second.window == window) it = slots_.erase(it);
    else ++it;
  }
}

}  // namespace qm::platform
