/*
 * Checks when queued events may go to the page, with times passed in by hand so that nothing
 * sleeps. add queues an event and tells the caller to send now, to send after a wait, or to do
 * nothing because a send is already due. take hands over all that waits and starts a new interval,
 * so each send must go through it.
 */
#include <gtest/gtest.h>

#include "platform/event_pacer.h"

using qm::platform::EventPacer;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> names(const std::vector<EventPacer::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

}  // namespace

TEST(EventPacer, FirstGoesAtOnceThenOneSendPerInterval) {
  EventPacer p(250ms);
  const auto t0 = EventPacer::Clock::time_point{} + 10s;
  struct Step {
    std::chrono::milliseconds at;
    EventPacer::Next::Kind kind;
    std::chrono::milliseconds wait;
  };
  // The first event of a quiet spell goes at once; later ones wait for the interval's end.
  auto first = p.add({"a", "1"}, t0);
  EXPECT_EQ(first.kind, EventPacer::Next::send_now);
  EXPECT_EQ(names(p.take(t0)), std::vector<std::string>{"a"});
  // At 10 ms the interval has 240 ms left, so one send is scheduled; the next two events join it
  // and must not start further timers.
  for (const Step& s : {Step{10ms, EventPacer::Next::send_later, 240ms}, Step{20ms, EventPacer::Next::nothing, 0ms},
                        Step{249ms, EventPacer::Next::nothing, 0ms}}) {
    auto n = p.add({"at" + std::to_string(s.at.count()), "{}"}, t0 + s.at);
    EXPECT_EQ(n.kind, s.kind) << s.at.count();
    if (s.kind == EventPacer::Next::send_later) {
      EXPECT_EQ(n.wait, s.wait);
    }
  }
  EXPECT_EQ(names(p.take(t0 + 250ms)), (std::vector<std::string>{"at10", "at20", "at249"}));
  EXPECT_TRUE(p.empty());
  // Right after a send the next waits a whole interval; after a quiet interval it goes at once.
  auto n = p.add({"b", "2"}, t0 + 251ms);
  EXPECT_EQ(n.kind, EventPacer::Next::send_later);
  EXPECT_EQ(n.wait, 249ms);
  p.take(t0 + 500ms);
  // Exactly 250 ms after the last take already counts as a quiet interval.
  EXPECT_EQ(p.add({"c", "3"}, t0 + 750ms).kind, EventPacer::Next::send_now);
}

TEST(EventPacer, AnEarlySendTakesEverythingAndRestartsTheInterval) {
  EventPacer p(250ms);
  const auto t0 = EventPacer::Clock::time_point{} + 10s;
  p.add({"a", "1"}, t0);
  p.take(t0);
  p.add({"b", "2"}, t0 + 5ms);
  // Another event went to the page meanwhile and took the waiting ones first.
  auto taken = p.take(t0 + 50ms);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].payload, "2");
  // The wait counts from the early take: 50 + 250 - 60 = 240. The send planned for b no longer
  // covers c, so a new one is asked for.
  auto n = p.add({"c", "3"}, t0 + 60ms);
  EXPECT_EQ(n.kind, EventPacer::Next::send_later);
  EXPECT_EQ(n.wait, 240ms);
}

TEST(EventPacer, AFullQueueGoesAtOnce) {
  EventPacer p(250ms);
  const auto t0 = EventPacer::Clock::time_point{} + 10s;
  p.add({"x", ""}, t0);
  p.take(t0);
  // The interval is still running, so just one of these adds may answer send_now; the take below
  // then shows that none was dropped or reordered.
  std::size_t at_once = 0;
  for (std::size_t i = 0; i < EventPacer::kMostWaiting; ++i)
    if (p.add({"e" + std::to_string(i), ""}, t0 + 1ms).kind == EventPacer::Next::send_now) ++at_once;
  EXPECT_EQ(at_once, 1u);
  auto all = p.take(t0 + 1ms);
  ASSERT_EQ(all.size(), EventPacer::kMostWaiting);
  EXPECT_EQ(all.front().name, "e0");
  EXPECT_EQ(all.back().name, "e" + std::to_string(EventPacer::kMostWaiting - 1));
}
