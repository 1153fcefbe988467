/*
 * Runs the notification commands through a Dispatcher with a card queue and a corner, while a fake
 * desktop stands in for windows, sound and screens. notify_new queues cards, sets the corner, may
 * chime, and opens or wakes the window; toast_take then empties the queue. toast_size places the
 * window by the corner last set, toast_close closes it unless cards are waiting, and toast_open
 * hands a card to the main window. The fixture's call blocks until the answer is there, so the
 * tests read the fake's counters afterwards without its mutex. The last test checks the window's
 * creation options directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "fakes/dispatch_call.h"
#include "notify/notify.h"

namespace qm {
namespace {

using test::Answer;

// A desktop that records what the commands asked of it; the window `toast`
// is a flag that open_or_wake and close turn on and off.
struct FakeDesktop {
  // Guards the window flag and the counters, which commands may touch from worker threads. The
  // callbacks for screen, place and open_main go without it, so the tests run toast_size and
  // toast_open one at a time.
  std::mutex m;
  bool window = false;
  int created = 0, woken = 0, closed = 0, chimes = 0;
  // Looked at only when there is no window yet: a window already open is woken even with an error
  // set here.
  std::optional<std::string> create_error;
  // Work area in physical pixels, then the scale. Empty means there is no display.
  std::optional<ToastScreen> screen = ToastScreen{{0, 0, 1920, 1040}, 1};
  std::vector<std::pair<std::string, platform::Rect>> placed;
  std::vector<json> opened;
  bool has_main = true;

  // The callbacks keep a pointer to this object, so it must stay in place for as long as the
  // commands registered with them can run.
  ToastDesktop desktop() {
    ToastDesktop d;
    // An empty result means success, whether the window was made or woken; a string is the reason
    // it failed. The flag is tested and set under one lock, so of several callers at once just one
    // counts as the creator.
    d.open_or_wake = [this]() -> std::optional<std::string> {
      std::lock_guard l(m);
      if (window) {
        ++woken;
        return std::nullopt;
      }
      if (create_error) return create_error;
      window = true;
      ++created;
      return std::nullopt;
    };
    d.chime = [this] {
      std::lock_guard l(m);
      ++chimes;
    };
    d.screen = [this] { return screen; };
    d.place = [this](const std::string& label, const platform::Rect& r) { placed.push_back({label, r}); };
    d.close = [this](const std::string&) {
      std::lock_guard l(m);
      window = false;
      ++closed;
    };
    // Shares its counter with open_or_wake, so `woken` adds up both ways of waking the window.
    d.wake = [this](const std::string&) {
      std::lock_guard l(m);
      ++woken;
    };
    d.open_main = [this](const json& card) {
      if (!has_main) return false;
      opened.push_back(card);
      return true;
    };
    return d;
  }
};

class NotifyCommands : public ::testing::Test {
 protected:
  // Registration sits in the constructor's body because `fake` is declared last: only here are all
  // the members that the commands refer to built.
  NotifyCommands() { register_notify_commands(table, queue, corner, fake.desktop()); }

  // Runs a command as the page in `window` would and waits for its answer (tasks answer from a worker).
  Answer call(const std::string& name, json args, const std::string& window = "toast") {
    // The default caller is the notification window, the one toast_size and toast_close obey.
    // Tests pass another label to see those commands do nothing.
    return test::call_and_wait(table, name, std::move(args), window, std::chrono::seconds(30));
  }

  // Returns the waiting cards as an array, empty when there are none. Calling it also clears the
  // queue, so a test that needs the same cards twice has to keep the result.
  ojson take() {
    Answer a = call("toast_take", json::object());
    EXPECT_TRUE(a.ok);
    return a.value;
  }

  Dispatcher table;
  Toasts queue;
  ToastCorner corner;
  FakeDesktop fake;
};

json card(int n) { return {{"info", true}, {"text", "card " + std::to_string(n)}}; }

TEST_F(NotifyCommands, EmptyItemsChangeNothingNotEvenTheCorner) {
  // Sets up a known state first: corner top-left, one window, no chime and, after the take, no
  // cards. Whatever the empty call changed would then show.
  ASSERT_TRUE(call("notify_new", {{"items", json::array({card(1)})}, {"sound", false}, {"place", "top-left"}}).ok);
  take();
  Answer a = call("notify_new", {{"items", json::array()}, {"sound", true}, {"place", "bottom-left"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(corner.get(), "top-left");
  EXPECT_EQ(fake.chimes, 0);
  // Still the one window from the first call. It is open, so any attempt to show it would have
  // raised `woken` instead.
  EXPECT_EQ(fake.created, 1);
  EXPECT_EQ(fake.woken, 0);
  EXPECT_EQ(take(), ojson::array());
}

TEST_F(NotifyCommands, CardsKeepTheirOrderAcrossCallsAndTakeEmptiesTheQueue) {
  ASSERT_TRUE(call("notify_new", {{"items", json::array({card(1), card(2)})}, {"sound", true}, {"place", nullptr}}).ok);
  // The window exists now: the second call wakes it instead of making another.
  ASSERT_TRUE(call("notify_new", {{"items", json::array({card(3)})}, {"sound", false}}).ok);
  EXPECT_EQ(fake.created, 1);
  EXPECT_EQ(fake.woken, 1);
  EXPECT_EQ(fake.chimes, 1);
  EXPECT_EQ(corner.get(), "");  // absent and null leave it unset
  ojson got = take();
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i]["text"], "card " + std::to_string(i + 1));
  EXPECT_EQ(take(), ojson::array());
}

TEST_F(NotifyCommands, ACardQueuedBetweenTheLastTakeAndTheCloseKeepsTheWindow) {
  ASSERT_TRUE(call("notify_new", {{"items", json::array({card(1)})}, {"sound", false}}).ok);
  EXPECT_EQ(take().size(), 1u);
  // While the page's close is on its way, a new card arrives and the window is found open.
  ASSERT_TRUE(call("notify_new", {{"items", json::array({card(2)})}, {"sound", false}}).ok);
  EXPECT_EQ(fake.woken, 1);
  // The close finds card 2 queued, so it wakes the window instead of closing it and still answers
  // ok. That takes `woken` from 1 to 2 and gives the page its cue to take again.
  ASSERT_TRUE(call("toast_close", json::object()).ok);
  EXPECT_TRUE(fake.window) << "the window closed with a card waiting for it";
  EXPECT_EQ(fake.closed, 0);
  EXPECT_EQ(fake.woken, 2) << "the window was not told again";
  ojson got = take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["text"], "card 2");
  // With nothing queued the close goes through, and the next card makes a new window.
  ASSERT_TRUE(call("toast_close", json::object()).ok);
  // It was the take above that emptied the queue and let this close through.
  EXPECT_FALSE(fake.window);
  ASSERT_TRUE(call("notify_new", {{"items", json::array({card(3)})}, {"sound", false}}).ok);
  EXPECT_EQ(fake.created, 2);
}

TEST_F(NotifyCommands, AFailedCreationFailsWithTheSentenceAndKeepsTheCards) {
  fake.create_error = "Couldn't make the window.";
  // The corner, the chime and the queued card all come before the window is tried, and none is
  // undone when that fails. The caller gets the desktop's sentence as the error value.
  Answer a = call("notify_new", {{"items", json::array({card(1)})}, {"sound", true}, {"place", "top-right"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Couldn't make the window.");
  EXPECT_EQ(fake.chimes, 1);  // already started
  EXPECT_EQ(corner.get(), "top-right");
  fake.create_error.reset();
  // The failure left no window behind, so this call makes one, and card 1 comes out ahead of card
  // 2.
  ASSERT_TRUE(call("notify_new", {{"items", json::array({card(2)})}, {"sound", false}}).ok);
  ojson got = take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["text"], "card 1");
}

TEST_F(NotifyCommands, ManyCallsAtOnceMakeOneWindowAndLoseNoCard) {
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([this, i] {
      Answer a = call("notify_new", {{"items", json::array({card(i)})}, {"sound", false}});
      EXPECT_TRUE(a.ok);
    });
  // All callers are joined before the counters are read. One of the eight made the window and
  // seven woke it. The threads queue in no fixed order, so only the number of cards is checked.
  for (auto& t : callers) t.join();
  EXPECT_EQ(fake.created, 1);
  EXPECT_EQ(fake.woken, 7);
  EXPECT_EQ(take().size(), 8u);
}

TEST_F(NotifyCommands, SizeClampsAndFollowsTheCorner) {
  // Heights are held to 40 through 900 and rounded: 20 becomes 40, 1000 becomes 900, and 123.4
  // becomes 123 with its top at 1040 - 123 = 917. A place that isn't known falls to the lower
  // right.
  struct Row {
    const char* place;
    double height;
    platform::Rect want;
  } rows[] = {
      {"bottom-right", 20, {1920 - 392, 1040 - 40, 392, 40}},
      {"bottom-right", 1000, {1920 - 392, 1040 - 900, 392, 900}},
      {"top-center", 150, {(1920 - 392) / 2, 0, 392, 150}},
      {"somewhere", 123.4, {1920 - 392, 1040 - 123, 392, 123}},
  };
  for (const Row& r : rows) {
    // toast_size takes no place of its own, so each row sets the corner through notify_new first.
    ASSERT_TRUE(call("notify_new", {{"items", json::array({card(0)})}, {"sound", false}, {"place", r.place}}).ok);
    fake.placed.clear();
    ASSERT_TRUE(call("toast_size", {{"height", r.height}}).ok);
    ASSERT_EQ(fake.placed.size(), 1u) << r.place;
    EXPECT_EQ(fake.placed[0].first, "toast");
    const auto& got = fake.placed[0].second;
    EXPECT_EQ(std::tie(got.x, got.y, got.width, got.height),
              std::tie(r.want.x, r.want.y, r.want.width, r.want.height))
        << r.place << " " << r.height;
  }
  // Scale 3 on a 1024x768 screen: as tall as the work area at most, its corner inside it.
  fake.screen = ToastScreen{{0, 0, 1024, 768}, 3};
  // 1024 / 3 is 341.33, so the width is 341 logical pixels, 1023 physical. A height of 150 fits as
  // it is, while 900 is cut to 768 / 3 = 256. The corner is still "somewhere" from the last row,
  // which means lower right.
  for (double height : {150.0, 900.0}) {
    fake.placed.clear();
    ASSERT_TRUE(call("toast_size", {{"height", height}}).ok);
    ASSERT_EQ(fake.placed.size(), 1u);
    const auto& got = fake.placed[0].second;
    EXPECT_GE(got.x, 0);
    EXPECT_GE(got.y, 0);
    EXPECT_LE((got.x + got.width) * 3, 1024) << height;
    EXPECT_LE((got.y + got.height) * 3, 768) << height;
    EXPECT_EQ(got.width, 341);
  }
  // No display: the window stays where it is.
  fake.screen.reset();
  fake.placed.clear();
  // Having no display is no error to the page: the answer is ok and place is not called.
  ASSERT_TRUE(call("toast_size", {{"height", 150}}).ok);
  EXPECT_TRUE(fake.placed.empty());
}

TEST_F(NotifyCommands, SizeAndCloseActOnlyFromTheNotificationWindow) {
  ASSERT_TRUE(call("notify_new", {{"items", json::array({card(0)})}, {"sound", false}}).ok);
  // The queue has to be empty here. With a card waiting, toast_close would leave the window open
  // for any caller, and the loop would prove nothing about who called.
  ASSERT_EQ(take().size(), 1u);
  for (const char* caller : {"main", "pip", "menu", "yt-login", ""}) {
    fake.placed.clear();
    Answer sized = call("toast_size", {{"height", 60}}, caller);
    EXPECT_TRUE(sized.ok) << caller;
    EXPECT_EQ(sized.value, nullptr) << caller;
    EXPECT_TRUE(fake.placed.empty()) << "toast_size from " << caller << " moved a window";
    Answer closed = call("toast_close", json::object(), caller);
    EXPECT_TRUE(closed.ok) << caller;
    EXPECT_EQ(closed.value, nullptr) << caller;
    EXPECT_EQ(fake.closed, 0) << "toast_close from " << caller << " closed a window";
    EXPECT_TRUE(fake.window) << caller;
  }
  // From the notification window itself both act.
  ASSERT_TRUE(call("toast_size", {{"height", 60}}).ok);
  ASSERT_EQ(fake.placed.size(), 1u);
  EXPECT_EQ(fake.placed[0].first, "toast");
  ASSERT_TRUE(call("toast_close", json::object()).ok);
  EXPECT_EQ(fake.closed, 1);
}

TEST_F(NotifyCommands, OpenHandsTheCardToMainOrDropsIt) {
  // The null and the empty string are there to show that the card arrives whole, with nothing
  // dropped or filled in.
  json video = {{"video", {{"videoId", "abcdefghijk"}}}, {"sourceId", nullptr}, {"avatar", ""}};
  ASSERT_TRUE(call("toast_open", {{"item", video}}).ok);
  ASSERT_EQ(fake.opened.size(), 1u);
  EXPECT_EQ(fake.opened[0], video);
  // Without a main window the card is lost quietly: the page still gets ok and null.
  fake.has_main = false;
  Answer a = call("toast_open", {{"item", video}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
}

TEST_F(NotifyCommands, BadArgumentsAreRefusedBeforeAnythingHappens) {
  // Each row has the exact text the page gets. The rows with items [1] complain about `sound` and
  // `place`, so a list whose entries are not objects passes the check on `items`.
  struct Row {
    const char* command;
    json args;
    const char* answer;
  } rows[] = {
      {"notify_new", {{"sound", true}}, "invalid args `items` for command `notify_new`: command notify_new missing required key items"},
      {"notify_new", {{"items", "x"}, {"sound", true}}, "invalid args `items` for command `notify_new`: invalid type: string \"x\", expected a sequence"},
      {"notify_new", {{"items", json::array({1})}, {"sound", 1}}, "invalid args `sound` for command `notify_new`: invalid type: integer `1`, expected a boolean"},
      {"notify_new", {{"items", json::array({1})}, {"sound", true}, {"place", 5}}, "invalid args `place` for command `notify_new`: invalid type: integer `5`, expected a string"},
      {"toast_size", {{"height", "tall"}}, "invalid args `height` for command `toast_size`: invalid type: string \"tall\", expected f64"},
      {"toast_open", json::object(), "invalid args `item` for command `toast_open`: command toast_open missing required key item"},
  };
  for (const Row& r : rows) {
    Answer a = call(r.command, r.args);
    EXPECT_FALSE(a.ok) << r.answer;
    EXPECT_EQ(a.value, r.answer);
  }
  // Holds for the bad `place` too, where items and sound were fine and a chime was asked for: the
  // arguments are all read before anything is done.
  EXPECT_EQ(fake.created, 0);
  EXPECT_EQ(fake.chimes, 0);
  EXPECT_EQ(corner.get(), "");
  EXPECT_EQ(take(), ojson::array());
}

TEST(ToastWindow, SettingsAndTheFlagScript) {
  // The second argument says whether the window is opaque. False gives a transparent window with
  // background alpha 0, true a solid one with alpha 255.
  auto see = toast_window_options(platform::Rect{1528, 890, 392, 150}, false, "https://i.ytimg.com");
  EXPECT_EQ(see.label, "toast");
  EXPECT_EQ(see.page, "toast.html");
  EXPECT_EQ(see.title, "Quillmoor");
  EXPECT_EQ(std::tie(see.width, see.height), std::make_tuple(392, 150));
  EXPECT_EQ(std::make_tuple(*see.x, *see.y), std::make_tuple(1528, 890));
  // Made on a small screen at a large scale: the size it is made with fits there too.
  auto small = toast_window_options(toast_logical(ToastScreen{{0, 0, 1024, 768}, 3}, 150, "bottom-right"), false, "");
  // The work area is 341x256 logical pixels, so the window fills the width at x 0 and its top is
  // at 256 - 150 = 106.
  EXPECT_EQ(std::make_tuple(*small.x, *small.y, small.width, small.height), std::make_tuple(0, 256 - 150, 341, 150));
  EXPECT_FALSE(see.resizable);
  EXPECT_FALSE(see.decorated);
  EXPECT_TRUE(see.keep_above);
  EXPECT_TRUE(see.skip_taskbar);
  EXPECT_FALSE(see.focus);
  EXPECT_TRUE(see.visible);
  EXPECT_TRUE(see.transparent);
  EXPECT_EQ(see.background.a, 0);
  ASSERT_EQ(see.init_scripts.size(), 1u);
  // Matched as exact text, so the script must keep this key order and put no spaces between.
  EXPECT_NE(see.init_scripts[0].source.find("{\"opaque\":false,\"imageBase\":\"https://i.ytimg.com\"}"),
            std::string::npos);
  // With no rectangle the window gets 392x150 at 0,0. The apostrophe in the base would end a
  // single-quoted script string; inside the JSON's double quotes it stands as it is.
  auto opaque = toast_window_options(std::nullopt, true, "http://127.0.0.1:5/'x");
  EXPECT_EQ(std::make_tuple(*opaque.x, *opaque.y, opaque.width, opaque.height), std::make_tuple(0, 0, 392, 150));
  EXPECT_FALSE(opaque.transparent);
  EXPECT_EQ(opaque.background.a, 255);
  // The base goes in as a JSON string, never as script.
  EXPECT_NE(opaque.init_scripts[0].source.find("\"imageBase\":\"http://127.0.0.1:5/'x\""), std::string::npos);
}

}  // namespace
}  // namespace qm
