// The signed POST and the home-page values against a loopback web host that
// stands for YouTube's (www.yt.localhost, so the site-domain rules are real).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "account/session.h"
#include "fakes/fake_http.h"

namespace qm::account {
namespace {

// g_web plays the web origin and g_other a different one, for redirects that lead away. They are
// shared by the tests and exist only between the environment's SetUp and TearDown.
fakes::FakeHttp* g_web = nullptr;
fakes::FakeHttp* g_other = nullptr;
std::string g_origin;

// Starts the servers before the first test. The port is known only once g_web is up, so the
// variable that points the code under test at it is set after that.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_web = new fakes::FakeHttp(8);
    g_other = new fakes::FakeHttp(4);
    g_origin = "http://www.yt.localhost:" + std::to_string(g_web->port());
    setenv("QM_YOUTUBE_WEB_BASE", g_origin.c_str(), 1);
  }
  void TearDown() override {
    delete g_web;
    delete g_other;
  }
};
// Registered during static initialisation, ahead of the test run. GoogleTest owns the environment
// and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

SessionCookie ck(std::string name, std::string value) {
  SessionCookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = ".yt.localhost";
  return c;
}

// The cached page values and the request log outlive a single test, so both are cleared first;
// otherwise the counts of home page reads would depend on test order.
struct Fixture : ::testing::Test {
  void SetUp() override {
    clear_page_values();
    g_web->clear_log();
    home = R"(<script>ytcfg.set({"DATASYNC_ID":"PAGE||USER","LOGGED_IN":true})</script>)";
    // The handler reads home at the time of the request, so a test can change the page between two
    // posts.
    g_web->route("GET", "/", [this](const fakes::Request&) {
      fakes::Response r;
      r.body = home;
      return r;
    });
    g_web->route("POST", "/youtubei/v1/player", [](const fakes::Request&) {
      fakes::Response r;
      r.content_type = "application/json";
      r.body = R"({"ok":true})";
      return r;
    });
  }
  // Keeps the order of the log, so back() is the latest POST.
  std::vector<fakes::Request> posts() {
    std::vector<fakes::Request> out;
    for (auto& r : g_web->log())
      if (r.method == "POST") out.push_back(r);
    return out;
  }
  std::size_t home_reads() { return g_web->count("/"); }
  std::string home;
  AppState app;
};

TEST_F(Fixture, SignedPostCarriesTheSessionAndThePageValues) {
  app.client_version = "2.2027";
  Cookies c = {ck("SAPISID", "S1"), ck("__Secure-3PAPISID", "P3"), ck("PREF", "f")};
  // The caller's "context" is replaced by the client's own, while videoId passes through.
  auto a = innertube_post_signed(app, c, "player", {{"videoId", "abcdefghijk"}, {"context", "old"}});
  ASSERT_TRUE(a.body) << a.error;
  EXPECT_EQ(*a.body, R"({"ok":true})");
  auto p = posts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].query, "prettyPrint=false");
  json body = json::parse(p[0].body);
  EXPECT_EQ(body["context"], json::parse(R"({"client":{"clientName":"WEB","clientVersion":"2.2027","hl":"en","gl":"US"}})"));
  EXPECT_EQ(body["videoId"], "abcdefghijk");
  EXPECT_EQ(p[0].header("cookie"), "SAPISID=S1; __Secure-3PAPISID=P3; PREF=f");
  EXPECT_EQ(p[0].header("x-goog-pageid"), "PAGE");
  EXPECT_EQ(p[0].header("origin"), g_origin);
  std::string auth = p[0].header("authorization");
  // SAPISIDHASH <t>_<hash>_u SAPISID3PHASH <t>_<hash>_u, with USER hashed in front.
  auto sp = auth.find(' ');
  // The signing time is not known to the test, so it is read back from the header, from the first
  // space to the first "_", and the expected signature is computed with it.
  std::string t = auth.substr(sp + 1, auth.find('_') - sp - 1);
  std::uint64_t time = std::stoull(t);
  EXPECT_EQ(auth, sapisid_hash("SAPISIDHASH", "S1", time, g_origin, std::string("USER")) + " " +
                      sapisid_hash("SAPISID3PHASH", "P3", time, g_origin, std::string("USER")));
  // The home page was read with the session.
  for (auto& r : g_web->log()) {
    if (r.method == "GET") {
      EXPECT_EQ(r.header("cookie"), "SAPISID=S1; __Secure-3PAPISID=P3; PREF=f");
    }
  }
}

// The page values are remembered for the SAPISID value they were read with, so three posts with S1
// cost one read and S2 forces another.
TEST_F(Fixture, HomePageReadOncePerSapisidValue) {
  Cookies c = {ck("SAPISID", "S1")};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(innertube_post_signed(app, c, "player", json::object()).body);
  EXPECT_EQ(home_reads(), 1u);
  auto v = cached_page_values();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->user, "USER");
  EXPECT_EQ(v->loggedIn, LoggedIn::yes);
  // Another account: read again, and the new values sign.
  home = R"("DATASYNC_ID":"OTHER")";
  ASSERT_TRUE(innertube_post_signed(app, {ck("SAPISID", "S2")}, "player", json::object()).body);
  EXPECT_EQ(home_reads(), 2u);
  auto p = posts();
  // The new page names a single id, which is the user. The page id of the earlier account must not
  // linger in the header.
  EXPECT_EQ(p.back().header("x-goog-pageid"), "");
  EXPECT_NE(p.back().header("authorization").find("_u"), std::string::npos);
  EXPECT_EQ(cached_page_values()->user, "OTHER");
}

// A home page that cannot be read does not stop the post; it is signed without the user part.
// Nothing is cached, so the failure is not remembered as an answer.
TEST_F(Fixture, FailedHomePageSignsWithoutUserAndCachesNothing) {
  g_web->fail("/", 500);
  ASSERT_TRUE(innertube_post_signed(app, {ck("SAPISID", "S1")}, "player", json::object()).body);
  // Zero switches the failure off again, which matters because the server is shared with the other
  // tests.
  g_web->fail("/", 0);
  EXPECT_FALSE(cached_page_values());
  auto auth = posts().back().header("authorization");
  EXPECT_EQ(auth.rfind("SAPISIDHASH ", 0), 0u);
  EXPECT_EQ(auth.find("_u"), std::string::npos);
}

TEST_F(Fixture, PlainFormsCarryNoCookies) {
  // None of these lists can sign: LOGIN_INFO and __Secure-1PAPISID do not suffice alone. With
  // nothing to sign the user is not needed, so the home page is not read either.
  for (Cookies c : {Cookies{ck("LOGIN_INFO", "L")}, Cookies{ck("__Secure-1PAPISID", "P1"), ck("PREF", "x")}, Cookies{}}) {
    g_web->clear_log();
    ASSERT_TRUE(innertube_post_signed(app, c, "player", json::object()).body);
    auto p = posts();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].header("cookie"), "");
    EXPECT_EQ(p[0].header("authorization"), "");
    EXPECT_EQ(home_reads(), 0u);
  }
}

TEST_F(Fixture, ErrorsAndRedirects) {
  g_web->fail("/youtubei/v1/player", 403);
  auto a = innertube_post_signed(app, {ck("SAPISID", "S1")}, "player", json::object());
  EXPECT_FALSE(a.body);
  EXPECT_EQ(a.error, "HTTP 403");
  EXPECT_FALSE(innertube_post_signed_body(app, {ck("SAPISID", "S1")}, "player", json::object()));
  g_web->fail("/youtubei/v1/player", 0);

  // A redirect that leaves the web origin never takes the session along.
  std::string away = g_other->base_url() + "/steal";
  g_web->route("POST", "/youtubei/v1/moved", [away](const fakes::Request&) {
    fakes::Response r;
    // 307 keeps the method and body, so a followed redirect would show up as a POST to /steal and
    // be counted.
    r.status = 307;
    r.headers.emplace("Location", away);
    return r;
  });
  g_other->route("POST", "/steal", [](const fakes::Request&) { return fakes::Response{}; });
  a = innertube_post_signed(app, {ck("SAPISID", "S1")}, "moved", json::object());
  EXPECT_FALSE(a.body);
  EXPECT_FALSE(a.error.empty());
  EXPECT_EQ(g_other->count("/steal"), 0u);
  // Within the origin it is followed.
  g_web->route("POST", "/youtubei/v1/here", [](const fakes::Request&) {
    fakes::Response r;
    r.status = 307;
    // A relative address stays on the same origin, so this hop is taken and the player's answer
    // comes back.
    r.headers.emplace("Location", "/youtubei/v1/player?prettyPrint=false");
    return r;
  });
  a = innertube_post_signed(app, {ck("SAPISID", "S1")}, "here", json::object());
  ASSERT_TRUE(a.body) << a.error;
  EXPECT_EQ(*a.body, R"({"ok":true})");
}

}  // namespace
}  // namespace qm::account
