/*
 * Calls the window commands through a dispatcher, the way a page would name them, and compares the
 * exact answers, error texts included. No window exists here, so a relay that passes its checks
 * answers false instead of delivering. The last test covers the fallback show delay, which an
 * environment variable may lengthen.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "main/lifecycle.h"
#include "main/relay.h"
#include "main/window_commands.h"
#include "fakes/dispatch_call.h"

namespace qm {
namespace {

using test::Answer;
using test::call;

// Built at first use, shared by the tests and never freed, so no destructor runs at exit.
Dispatcher& table() {
  static Dispatcher* d = [] {
    auto* t = new Dispatcher();
    register_window_commands(*t);
    return t;
  }();
  return *d;
}

TEST(WindowCommands, RegistersTheFiveCommands) {
  for (const char* name : {"set_tray", "acrylic_now", "set_acrylic", "set_theme", "relay"})
    EXPECT_TRUE(table().has(name)) << name;
}

TEST(RelayCommand, RefusesOtherMessagesAndAnswersFalseWithoutTheWindow) {
  // A message is judged by target and event together: pip-load is accepted for pip but refused for
  // toast. A null payload is a value, while a missing one is an error.
  struct Row {
    json args;
    bool ok;
    ojson value;
  } rows[] = {
      {{{"to", "toast"}, {"event", "pip-load"}, {"payload", nullptr}}, false,
       ojson({{"existing", nullptr}, {"message", "not a message the windows pass"}})},
      {{{"to", "main"}, {"event", "menu-close"}, {"payload", 1}}, false,
       ojson({{"existing", nullptr}, {"message", "not a message the windows pass"}})},
      // No window exists in this test, so nothing can be delivered.
      {{{"to", "pip"}, {"event", "pip-load"}, {"payload", nullptr}}, true, false},
      {{{"to", "pip"}, {"event", "pip-load"}}, false,
       "invalid args `payload` for command `relay`: command relay missing required key payload"},
      {{{"to", 3}, {"event", "pip-load"}, {"payload", nullptr}}, false,
       "invalid args `to` for command `relay`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& r : rows) {
    Answer a = call(table(), "relay", r.args);
    EXPECT_EQ(a.ok, r.ok) << r.args.dump();
    EXPECT_EQ(a.value, r.value) << r.args.dump();
  }
}

TEST(RelayCommand, RefusesAPayloadNestedPastTheBoundWithoutCopyingIt) {
  // Built and freed without recursion; a recursive copy of it would overrun the stack.
  std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  json args = {{"to", "pip"}, {"event", "pip-load"}};
  // Assigned from a temporary and later moved into the call, so the deep value is never copied on
  // the way.
  args["payload"] = json::parse(deep);
  Answer a = call(table(), "relay", std::move(args));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "invalid args `payload` for command `relay`: nested deeper than 256 levels");
  // At the bound it passes (no window here, so nothing is delivered).
  json ok = {{"to", "pip"}, {"event", "pip-load"}};
  // 256 opening brackets make exactly 256 levels, the deepest payload accepted.
  ok["payload"] = json::parse(std::string(256, '[') + std::string(256, ']'));
  a = call(table(), "relay", std::move(ok));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, false);
}

TEST(FallbackShow, FourSecondsUnlessATestAsksLonger) {
  ::unsetenv("QM_TEST_FALLBACK_SHOW_MS");
  EXPECT_EQ(fallback_show_delay(), std::chrono::milliseconds(4000));
  ::setenv("QM_TEST_FALLBACK_SHOW_MS", "600000", 1);
  // The variable is read on each call, so the new value counts at once.
  EXPECT_EQ(fallback_show_delay(), std::chrono::milliseconds(600000));
  // Never shorter than the real one, never past an hour, nothing for a word.
  for (const char* v : {"100", "x", "3600001", "-5"}) {
    ::setenv("QM_TEST_FALLBACK_SHOW_MS", v, 1);
    EXPECT_EQ(fallback_show_delay(), std::chrono::milliseconds(4000)) << v;
  }
  ::unsetenv("QM_TEST_FALLBACK_SHOW_MS");
}

}  // namespace
}  // namespace qm
