// The converter's lists against WebKit's own content-filter compiler.
#include <glib.h>
#include <gtest/gtest.h>

#include "adblock/adblock.h"
#include "fakes/temp_tree.h"
#include "platform/content_filters.h"

using namespace qm::adblock;
using nlohmann::json;

namespace {

// Turns the asynchronous filter_compile into a blocking call: it runs a main loop until the
// callback quits it, then returns nullopt for success or the error text. The callback has to
// arrive from inside the running loop, because a quit before g_main_loop_run has no effect.
std::optional<std::string> compile(const std::filesystem::path& store, const std::string& id, const json& list) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Starts as an error text, because nullopt is what the caller takes for success.
  std::optional<std::string> result = "no answer";
  // Capturing locals by reference works because this function does not return until the callback
  // has quit the loop.
  qm::platform::filter_compile(store, id, list.dump(), [&](std::optional<std::string> e) {
    result = e;
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return result;
}

}  // namespace

TEST(Filters, EveryRuleShapeConvertsIntoListsWebKitCompiles) {
  // One rule of each shape the converter keeps.
  json set = json::parse(R"([
    {"id":1,"action":{"type":"block"},"condition":{"urlFilter":"||ads.example^"}},
    {"id":2,"action":{"type":"block"},"condition":{"urlFilter":"|https://x.example/ad*.js|","resourceTypes":["script"]}},
    {"id":3,"action":{"type":"block"},"condition":{"urlFilter":"/banner^size=","excludedResourceTypes":["image","media"]}},
    {"id":4,"action":{"type":"block"},"condition":{"requestDomains":["t1.example","t2.example"],"domainType":"thirdParty"}},
    {"id":5,"action":{"type":"block"},"condition":{"urlFilter":"pixel","initiatorDomains":["news.example"]}},
    {"id":6,"action":{"type":"block"},"condition":{"urlFilter":"pixel","excludedInitiatorDomains":["news.example"]}},
    {"id":7,"action":{"type":"block"},"condition":{"regexFilter":"^https?://[a-z]+\\.example/track","isUrlFilterCaseSensitive":true}},
    {"id":8,"priority":2,"action":{"type":"allow"},"condition":{"urlFilter":"||ads.example/ok^","resourceTypes":["xmlhttprequest","sub_frame","websocket","ping","font","stylesheet","object","other"]}},
    {"id":9,"priority":3,"action":{"type":"allowAllRequests"},"condition":{"urlFilter":"||trusted.example/"}},
    {"id":10,"action":{"type":"upgradeScheme"},"condition":{"requestDomains":["www.youtube.com"],"domainType":"firstParty"}},
    {"id":11,"action":{"type":"block"},"condition":{"urlFilter":"||ads.example/x^","domainType":"thirdParty"}},
    {"id":12,"action":{"type":"block"},"condition":{"regexFilter":"^https?://[\\w.-]+/\\d+/[\\s\\d]ad(?:s)?\\.js\\{"}},
    {"id":13,"priority":2,"action":{"type":"allow"},"condition":{"urlFilter":"||ads.example/ok^","domainType":"thirdParty"}}
  ])");
  // With 8 as the second argument, these 13 rules have to come back as at least two lists, so the
  // loop below compiles more than one.
  Converted c = convert_rules({set}, 8);
  // A skipped rule would be absent from the lists, and WebKit would then accept them without
  // having seen that shape.
  EXPECT_EQ(c.skipped, 0u);
  ASSERT_GE(c.lists.size(), 2u);
  qm::test::TempTree t;
  for (std::size_t i = 0; i < c.lists.size(); ++i) {
    // Each list gets its own id in the shared store, fixture-0, fixture-1 and so on, and
    // filter_held is asked for that same id.
    auto e = compile(t.root(), "fixture-" + std::to_string(i), c.lists[i]);
    EXPECT_EQ(e, std::nullopt) << c.lists[i].dump(1);
    EXPECT_TRUE(qm::platform::filter_held("fixture-" + std::to_string(i)));
  }
  // WebKit's own refusal comes back as its text.
  auto bad = compile(t.root(), "bad", json::array({{{"trigger", {{"url-filter", "a|b"}}}, {"action", {{"type", "block"}}}}}));
  // Has to stop the test when there is no error, since the next line dereferences the optional.
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(bad->empty());
}
