/*
 * Queues events and tells the caller when to call take, which empties the queue and starts the
 * next interval.
 */
#include "platform/event_pacer.h"

namespace qm::platform {

EventPacer::Next EventPacer::add(Event e, Clock::time_point now) {
  waiting_.push_back(std::move(e));
  if (waiting_.size() >= kMostWaiting) return {Next::send_now, {}};
  if (due_) return {};
  due_ = true;
  if (!last_ || now - *last_ >= every_) return {Next::send_now, {}};
  // Rounded up so no send is early: with 149.6 ms left, wait is 150.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*last_ + every_ - now);
  return {Next::send_later, wait};
}

std::vector<EventPacer::Event> EventPacer::take(Clock::time_point now) {
  due_ = false;
  last_ = now;
  std::vector<Event> out;
  out.swap(waiting_);
  return out;
}

}  // namespace qm::platform
