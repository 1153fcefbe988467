/*
 * Checks which embed requests get the app's referer, how host settings turn into script domains
 * and page scripts, and how full-screen switches order their delayed work. The referer and host
 * tests compare plain function results with tables. The full-screen tests go through a rig whose
 * hooks write to its own fields and whose clock stands still until a test advances it, so each
 * delay can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "fakes/fake_player.h"
#include "player/frame_controller.h"
#include "player/fullscreen.h"
#include "player/hosts.h"
#include "player/referer_rule.h"
#include "platform/embedded.h"

namespace {

using qm::YoutubeHosts;

TEST(RefererRule, OnlyAppPagesOnlyEmbedsOfPlayerHostsOnlyWithoutReferer) {
  const std::vector<std::string> bases = {"https://www.youtube.com", "https://www.youtube-nocookie.com"};
  struct Case {
    const char* page;
    const char* request;
    bool has_referer;
    bool want;
  } cases[] = {
      {"quillmoor://app/index.html", "https://www.youtube-nocookie.com/embed/abc?x=1", false, true},
      {"quillmoor://app/index.html", "https://www.youtube.com/embed/abc", false, true},
      {"quillmoor://app/index.html", "HTTPS://WWW.YOUTUBE.COM/embed/abc", false, true},
      // a header already there is kept
      {"quillmoor://app/index.html", "https://www.youtube.com/embed/abc", true, false},
      // other paths of the player hosts: the frame's own sub-requests
      {"quillmoor://app/index.html", "https://www.youtube.com/iframe_api", false, false},
      {"quillmoor://app/index.html", "https://www.youtube.com/s/player/base.js", false, false},
      {"quillmoor://app/index.html", "https://www.youtube.com/embed/", false, false},
      {"quillmoor://app/index.html", "https://www.youtube.com/embedded/abc", false, false},
      // other hosts, look-alikes, other schemes and ports
      {"quillmoor://app/index.html", "https://evil.example/embed/abc", false, false},
      {"quillmoor://app/index.html", "https://www.youtube.com.evil.example/embed/abc", false, false},
      {"quillmoor://app/index.html", "https://www.youtube.com@evil.example/embed/abc", false, false},
      {"quillmoor://app/index.html", "http://www.youtube.com/embed/abc", false, false},
      {"quillmoor://app/index.html", "https://www.youtube.com:8443/embed/abc", false, false},
      // pages that are not the app's own
      {"https://www.youtube.com/watch?v=abc", "https://www.youtube.com/embed/abc", false, false},
      {"quillmoor://apps/index.html", "https://www.youtube.com/embed/abc", false, false},
      {"", "https://www.youtube.com/embed/abc", false, false},
      {"quillmoor://app/index.html", "not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::wants_app_referer(c.page, c.request, c.has_referer, bases), c.want)
        << c.page << " " << c.request << " " << c.has_referer;
  }
  // loopback bases of the tests: port is part of the match
  std::vector<std::string> test_bases = {"http://127.0.0.1:4000", "http://localhost:4000"};
  // Only the port differs between these two requests: 4000 is in the list and 4001 is not.
  EXPECT_TRUE(qm::wants_app_referer("quillmoor://app/index.html", "http://localhost:4000/embed/x", false, test_bases));
  EXPECT_FALSE(qm::wants_app_referer("quillmoor://app/index.html", "http://localhost:4001/embed/x", false, test_bases));
}

TEST(RefererRule, OnlyTheNamedEmbedDocumentOnceAndOnlyWithoutAReferer) {
  const std::vector<std::string> bases = {"https://www.youtube.com", "https://www.youtube-nocookie.com"};
  const char* app = "quillmoor://app/index.html";
  const std::string embed = "https://www.youtube-nocookie.com/embed/abc";
  qm::EmbedReferers named;
  // nothing named yet: not even the player's own address
  EXPECT_FALSE(named.take(app, embed + "?autoplay=1", false, bases));
  // Naming an address gives it one turn. It is named without a query, yet a request that adds one
  // still matches.
  named.expect(embed);
  struct Case {
    const char* what;
    std::string page;
    std::string request;
    bool has_referer;
    bool want;
  } cases[] = {
      {"a nested frame of the player host", app, "https://www.youtube-nocookie.com/embed/nested?x=1", false, false},
      {"another video's embed", app, "https://www.youtube-nocookie.com/embed/abd", false, false},
      {"the same path on the other host", app, "https://www.youtube.com/embed/abc", false, false},
      {"a page not the app's", "https://www.youtube-nocookie.com/embed/abc", embed, false, false},
      {"the frame's sub-request", app, "https://www.youtube-nocookie.com/s/player/base.js", false, false},
      {"the named document, with its query", app, embed + "?autoplay=1&enablejsapi=1&widgetid=1", false, true},
      {"the same address again: once only", app, embed + "?autoplay=1", false, false},
  };
  // The rows share one object, so their order matters: five misses must leave the named address
  // waiting, the sixth row takes it, and the seventh finds it gone.
  for (const auto& c : cases) EXPECT_EQ(named.take(c.page, c.request, c.has_referer, bases), c.want) << c.what;
  EXPECT_EQ(named.waiting(), 0u);
  // one that already carries a Referer keeps it and uses up its turn
  named.expect(embed);
  // The first call is refused because the request has its own header, but it still removes the
  // entry, so the second is refused even without one.
  EXPECT_FALSE(named.take(app, embed, true, bases));
  EXPECT_FALSE(named.take(app, embed, false, bases));
  // addresses that are no embed, or on no player host, are never named
  named.expect("https://evil.example/embed/abc");
  // A watch address is dropped as soon as it is named because it is no embed. The host is compared
  // only when a request is taken, which is why one entry is left waiting.
  named.expect("https://www.youtube.com/watch?v=abc");
  EXPECT_FALSE(named.take(app, "https://evil.example/embed/abc", false, bases));
  EXPECT_EQ(named.waiting(), 1u) << "the look-alike host is named but never matches a player base";
  // a page that names many and makes none keeps only the newest few
  for (int i = 0; i < 10; ++i) named.expect(embed + std::to_string(i));
  EXPECT_EQ(named.waiting(), qm::EmbedReferers::kKept);
  EXPECT_FALSE(named.take(app, embed + "0", false, bases));
  EXPECT_TRUE(named.take(app, embed + "9", false, bases));
  // The key lowercases scheme and host and cuts the query and fragment. An embed path with no id,
  // or an address with a user part, gives an empty key.
  EXPECT_EQ(qm::embed_key("HTTPS://WWW.YOUTUBE.COM/embed/abc?x#y"), "https://www.youtube.com/embed/abc");
  EXPECT_EQ(qm::embed_key("https://www.youtube.com/embed/"), "");
  EXPECT_EQ(qm::embed_key("https://a@www.youtube.com/embed/abc"), "");
}

// Builds the hosts from a made-up environment. The map is static so that the lambda can read it
// without a capture, and the pointers it returns stay valid until the next call replaces the map.
YoutubeHosts hosts(std::map<std::string, std::string> env) {
  static std::map<std::string, std::string> current;
  current = std::move(env);
  return qm::youtube_hosts_from([](const char* name) -> const char* {
    auto it = current.find(name);
    return it == current.end() ? nullptr : it->second.c_str();
  });
}

TEST(PlayerHosts, ScriptDomainsFromMainDomainAndEmbedHost) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> domains;
  } cases[] = {
      {{}, {"youtube.com", "youtube-nocookie.com"}},
      {{{"QM_YOUTUBE_EMBED_BASE", "http://localhost:5000"}, {"QM_YOUTUBE_MAIN_DOMAIN", "127.0.0.1"}},
       {"127.0.0.1", "localhost"}},
      {{{"QM_YOUTUBE_EMBED_BASE", "https://WWW.Example.COM:99/"}}, {"youtube.com", "example.com"}},
      // the same host twice is listed once
      {{{"QM_YOUTUBE_EMBED_BASE", "https://www.youtube.com"}}, {"youtube.com"}},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::frame_script_domains(hosts(c.env)), c.domains);
  auto h = hosts({});
  EXPECT_EQ(qm::player_bases(h), (std::vector<std::string>{"https://www.youtube.com", "https://www.youtube-nocookie.com"}));
}

TEST(PlayerHosts, PageScriptCarriesTheThreeBasesAsJson) {
  // The web base is given with a trailing slash and comes out without it, so page code can append
  // paths to any base in the same way.
  auto h = hosts({{"QM_YOUTUBE_WEB_BASE", "http://127.0.0.1:7/"}, {"QM_YOUTUBE_IMAGE_BASE", "http://127.0.0.1:8"},
                  {"QM_YOUTUBE_EMBED_BASE", "http://localhost:7"}});
  EXPECT_EQ(qm::player_hosts_script(h),
            "globalThis.__QM_HOSTS__ = Object.freeze({\"web\":\"http://127.0.0.1:7\",\"embed\":\"http://localhost:7\","
            "\"image\":\"http://127.0.0.1:8\"});");
}

TEST(FrameController, FilledFromThePageFileWithTheDomains) {
  qm_register_embedded();
  auto text = qm::frame_controller_script(hosts({}));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("const QM_DOMAINS = [\"youtube.com\",\"youtube-nocookie.com\"];"), std::string::npos);
  EXPECT_EQ(text->find(qm::kFrameDomainsMarker), std::string::npos);
  // The empty brackets after the marker are replaced along with it; otherwise the result would
  // hold two lists. Quotes inside a domain are escaped as in JSON.
  EXPECT_EQ(qm::fill_frame_controller("a /*QM_DOMAINS*/[] b", {"x\"y"}), "a [\"x\\\"y\"] b");
}

// The fake player offers exactly the methods the controller script names.
TEST(FrameController, NamesTheMethodsTheFakePlayerOffers) {
  qm_register_embedded();
  auto text = qm::frame_controller_script(hosts({}));
  ASSERT_TRUE(text.has_value());
  auto at = text->find("const PLAYER_METHODS = [");
  ASSERT_NE(at, std::string::npos);
  // The list is cut out first so that quoted words elsewhere in the script are not taken for
  // method names.
  auto end = text->find("];", at);
  std::string list = text->substr(at, end - at);
  std::vector<std::string> names;
  // Matches names made of letters alone. The group leaves out the quotes, so a name with a digit
  // or underscore would need a wider pattern.
  std::regex word("'([A-Za-z]+)'");
  for (std::sregex_iterator it(list.begin(), list.end(), word), e; it != e; ++it) names.push_back((*it)[1]);
  auto fake = qm::fakes::fake_player_methods();
  // Both lists are sorted, so order does not matter, but a missing, extra or repeated name still
  // fails.
  std::sort(names.begin(), names.end());
  std::sort(fake.begin(), fake.end());
  EXPECT_EQ(names, fake);
}

// A clock that runs scheduled work when the test moves it on.
struct FakeClock {
  long now = 0;
  // Keyed by the time each piece of work is due. Several may share one time, and those run in the
  // order they were added.
  std::multimap<long, std::function<void()>> due;
  // Runs everything due up to and including the new time, earliest first.
  void advance(long ms) {
    long until = now + ms;
    while (!due.empty() && due.begin()->first <= until) {
      auto it = due.begin();
      // The clock shows each item's own due time while it runs, so work it schedules is counted
      // from there and not from the end of the step.
      now = it->first;
      auto fn = it->second;
      // Removed before the call because the function may add new entries; those that fall within
      // the same step are picked up by the loop.
      due.erase(it);
      fn();
    }
    now = until;
  }
};

// Stands in for the windowing side. The hooks are built anew for each switch and point back at the
// rig, while the record of full-screen windows lives on between switches. Delayed work keeps that
// pointer, so a rig must not be moved or copied while work is waiting.
struct Rig {
  FakeClock clock;
  bool acrylic = false, light = false, guard = false, fullscreen = false;
  std::optional<std::string> fail;
  std::vector<qm::platform::Rgba> backgrounds;
  qm::FullscreenWindows windows;
  qm::FullscreenHooks hooks() {
    qm::FullscreenHooks h;
    h.acrylic = [this] { return acrylic; };
    h.theme_background = [this] {
      // Acrylic wins over the light theme and gives a fully transparent colour.
      return acrylic ? qm::platform::Rgba{0, 0, 0, 0} : light ? qm::platform::Rgba{246, 244, 240, 255} : qm::platform::Rgba{18, 17, 16, 255};
    };
    h.set_background = [this](qm::platform::Rgba c) { backgrounds.push_back(c); };
    h.set_guard = [this](bool v) { guard = v; };
    h.set_window_state = [this](bool on) -> std::optional<std::string> {
      // A set failure is returned before the state changes, as if the window had refused the
      // switch.
      if (fail) return fail;
      fullscreen = on;
      return std::nullopt;
    };
    h.schedule = [this](std::chrono::milliseconds d, std::function<void()> fn) {
      clock.due.emplace(clock.now + d.count(), std::move(fn));
    };
    return h;
  }
  // An empty result means success, so the tests assert false for a switch that worked.
  std::optional<std::string> set(bool on, const std::string& window = "main") {
    return qm::switch_fullscreen(on, hooks(), windows, window);
  }
};

bool same(qm::platform::Rgba a, qm::platform::Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

TEST(SetFullscreen, ExitKeepsBlackThenTheThemeAndClearsTheGuardLater) {
  Rig r;
  r.light = true;
  ASSERT_FALSE(r.set(true));
  EXPECT_TRUE(r.guard);
  EXPECT_TRUE(r.fullscreen);
  ASSERT_FALSE(r.set(false));
  EXPECT_FALSE(r.fullscreen);
  ASSERT_EQ(r.backgrounds.size(), 2u);
  EXPECT_TRUE(same(r.backgrounds.back(), {0, 0, 0, 255}));
  // Counted from the exit, the guard falls at 600 ms and the theme colour returns at 800 ms. The
  // steps stop one millisecond short of each: 599, 600, 799, 800.
  r.clock.advance(599);
  EXPECT_TRUE(r.guard);
  r.clock.advance(1);
  EXPECT_FALSE(r.guard);
  r.clock.advance(199);
  EXPECT_EQ(r.backgrounds.size(), 2u);  // still black at 0.799 s
  r.clock.advance(1);
  ASSERT_EQ(r.backgrounds.size(), 3u);
  EXPECT_TRUE(same(r.backgrounds.back(), {246, 244, 240, 255}));
}

TEST(SetFullscreen, GoingBackInBeforeTheTimersFireKeepsTheGuardAndTheBlack) {
  Rig r;
  r.set(true);
  r.set(false);
  // The exit's timers are due at 600 and 800 ms, and the window goes back in at 300. Moving on to
  // 1300 passes both, and neither may act any more.
  r.clock.advance(300);
  r.set(true);
  r.clock.advance(1000);
  EXPECT_TRUE(r.guard);
  EXPECT_TRUE(r.fullscreen);
  for (auto& c : r.backgrounds) EXPECT_TRUE(same(c, {0, 0, 0, 255}));
  // a later exit's own timers still work
  r.set(false);
  // This exit happens at 1300 ms, so its timers fall due at 1900 and 2100, both within the step.
  // The rig is not light here, so the dark colour is expected.
  r.clock.advance(800);
  EXPECT_FALSE(r.guard);
  EXPECT_TRUE(same(r.backgrounds.back(), {18, 17, 16, 255}));
}

TEST(SetFullscreen, AnotherWindowsSwitchLeavesThisWindowsTimersAndTheGuardFollowsEveryWindow) {
  Rig r;
  r.set(true, "main");
  r.set(false, "main");
  r.clock.advance(300);
  // the pop-out goes into full screen while the main window's exit timers wait
  r.set(true, "pip");
  // This reaches 800 ms. The main window's guard timer at 600 must hold back because of the other
  // window, while its colour timer at 800 must still act.
  r.clock.advance(500);
  EXPECT_TRUE(r.guard) << "the pop-out is still in full screen";
  ASSERT_FALSE(r.backgrounds.empty());
  EXPECT_TRUE(same(r.backgrounds.back(), {18, 17, 16, 255})) << "the main window's colour came back";
  r.set(false, "pip");
  // The pop-out left at 800 ms, so the guard is due to fall at 1400; this stops at 1399.
  r.clock.advance(599);
  EXPECT_TRUE(r.guard);
  r.clock.advance(1);
  EXPECT_FALSE(r.guard);
  // a failed switch changes nothing of what the window is
  r.fail = "no window";
  // The result holds the error text, so true here means the switch failed. Had the window been
  // recorded as full screen anyway, the guard would still be up at the last check.
  EXPECT_TRUE(r.set(true, "pip"));
  r.fail.reset();
  r.set(true, "main");
  r.set(false, "main");
  r.clock.advance(600);
  EXPECT_FALSE(r.guard) << "the pop-out's failed switch left it out of full screen";
}

TEST(SetFullscreen, FailureStartsNoTimersAndAcrylicKeepsTheBackground) {
  Rig r;
  r.fail = "no window";
  EXPECT_EQ(r.set(false), std::optional<std::string>("no window"));
  EXPECT_TRUE(r.clock.due.empty());
  Rig a;
  a.acrylic = true;
  // With acrylic no colour is set on the way in, on the way out or by the timers, but the guard is
  // still cleared on time.
  a.set(true);
  a.set(false);
  EXPECT_TRUE(a.backgrounds.empty());
  a.clock.advance(1000);
  EXPECT_TRUE(a.backgrounds.empty());
  EXPECT_FALSE(a.guard);
}

}  // namespace
