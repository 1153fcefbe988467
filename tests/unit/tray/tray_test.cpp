/*
 * Checks the tray icon's on and off switch without a real desktop: a dispatcher takes the
 * arguments of set_tray, a fake desktop serves build_tray, and counters stand for the menu
 * actions. The tests share the global tray_close_enabled, which says whether closing the window
 * may hide it, so its value carries over from one test to the next in the same process.
 */
#include <gtest/gtest.h>

#include "tray/tray.h"
#include "fakes/dispatch_call.h"

namespace qm {
namespace {

using test::Answer;
using test::call;

Dispatcher& table() {
  // Built on the first call, kept for the whole run and never deleted. Empty actions are enough,
  // because the bad calls fail while their words are read.
  static Dispatcher* d = [] {
    auto* t = new Dispatcher();
    register_tray_commands(*t, TrayActions{});
    return t;
  }();
  return *d;
}

TEST(SetTrayCommand, BadWordsAreRefusedBeforeAnythingChanges) {
  // The flag is global, so it is put in a known state before the calls that must leave it alone.
  tray_close_enabled.store(false);
  Answer a = call(table(), "set_tray", {{"on", true}, {"words", {{"open", "Open"}, {"quit", "Quit"}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "invalid args `words` for command `set_tray`: missing field `tip`");
  a = call(table(), "set_tray", {{"on", true}, {"words", {{"open", "Open"}, {"quit", 5}, {"tip", "Q"}}}});
  EXPECT_EQ(a.value, "invalid args `words` for command `set_tray`: invalid type: integer `5`, expected a string");
  EXPECT_FALSE(tray_close_enabled.load());
}

// Takes the desktop's place and records what build_tray asks of it. The callbacks hold a pointer
// to this object, so it must outlive the TrayDesktop it hands out.
struct FakeTray {
  bool host = true;
  bool icon = false;
  int shows = 0, removes = 0;
  std::string tip;
  std::vector<platform::TrayMenuItem> menu;
  TrayDesktop desktop() {
    TrayDesktop d;
    d.host_running = [this] { return host; };
    d.exists = [this] { return icon; };
    d.show = [this](const std::string& t, const std::vector<platform::TrayMenuItem>& m) -> std::optional<std::string> {
      ++shows;
      icon = true;
      tip = t;
      menu = m;
      // No text means success.
      return std::nullopt;
    };
    d.remove = [this] {
      ++removes;
      icon = false;
    };
    return d;
  }
};

TEST(BuildTray, OnOffAndNoHost) {
  TrayWords words{"Open Quillmoor", "Quit Quillmoor", "Quillmoor"};
  {
    FakeTray t;
    EXPECT_EQ(build_tray(false, words, t.desktop()), std::nullopt);
    EXPECT_FALSE(tray_close_enabled.load());
    EXPECT_EQ(t.shows, 0);
  }
  {
    FakeTray t;
    EXPECT_EQ(build_tray(true, words, t.desktop()), std::nullopt);
    EXPECT_TRUE(tray_close_enabled.load());
    ASSERT_EQ(t.menu.size(), 3u);
    EXPECT_EQ(t.menu[0].id, "open");
    EXPECT_EQ(t.menu[0].label, "Open Quillmoor");
    // The middle item has an empty id, for which on_tray_menu runs no action.
    EXPECT_EQ(t.menu[1].id, "");
    EXPECT_EQ(t.menu[2].id, "quit");
    EXPECT_EQ(t.menu[2].label, "Quit Quillmoor");
    EXPECT_EQ(t.tip, "Quillmoor");
    // A second call updates the one icon.
    EXPECT_EQ(build_tray(true, {"Öffnen", "Beenden", "Quillmoor"}, t.desktop()), std::nullopt);
    EXPECT_EQ(t.shows, 2);
    EXPECT_EQ(t.menu[0].label, "Öffnen");
    EXPECT_EQ(build_tray(false, words, t.desktop()), std::nullopt);
    EXPECT_FALSE(tray_close_enabled.load());
    EXPECT_FALSE(t.icon);
  }
  {
    // Without a tray host the window must not hide with no way back.
    FakeTray t;
    t.host = false;
    EXPECT_EQ(build_tray(true, words, t.desktop()), std::string(kNoTrayHost));
    EXPECT_FALSE(tray_close_enabled.load());
    EXPECT_EQ(t.shows, 0);
  }
}

TEST(TrayWordsReader, IgnoresOtherMembers) {
  TrayWords w = parse_tray_words({{"open", "O"}, {"quit", "Q"}, {"tip", "T"}, {"extra", 1}});
  EXPECT_EQ(w.open, "O");
  EXPECT_EQ(w.quit, "Q");
  EXPECT_EQ(w.tip, "T");
  EXPECT_THROW(parse_tray_words(json::array()), ArgError);
}

// The two actions are passed in the order open, quit. An id that is empty or unknown runs neither.
TEST(TrayMenu, ItemsRunTheActionsTheShellGave) {
  struct Row {
    const char* id;
    int opens, quits;
  } rows[] = {{"open", 1, 0}, {"quit", 0, 1}, {"", 0, 0}, {"other", 0, 0}};
  for (const auto& r : rows) {
    int opens = 0, quits = 0;
    on_tray_menu(r.id, TrayActions{[&] { ++opens; }, [&] { ++quits; }});
    EXPECT_EQ(opens, r.opens) << r.id;
    EXPECT_EQ(quits, r.quits) << r.id;
  }
  // A shell that gave no action for an item leaves the item doing nothing.
  on_tray_menu("open", TrayActions{});
}

}  // namespace
}  // namespace qm
