// The session's pure rules, with YouTube's own web origin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "account/cookies_file.h"
#include "account/session.h"
#include "fakes/temp_tree.h"

namespace qm::account {
namespace {

// Leaving the domain out differs from giving an empty one: the cookie then has no domain at all, a
// case that the ranking and the file lines treat on their own.
SessionCookie ck(std::string name, std::string value, std::optional<std::string> domain = std::nullopt) {
  SessionCookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  return c;
}

TEST(Session, OriginHostAndSiteDomain) {
  EXPECT_EQ(web_origin(), "https://www.youtube.com");
  EXPECT_EQ(web_host(), "www.youtube.com");
  EXPECT_EQ(site_domain(), "youtube.com");
  // The host comes back in lower case, without port, path or query. A user name before "@" is
  // dropped as well, and text that has no scheme gives an empty host.
  EXPECT_EQ(host_of("http://WWW.yt.localhost:8080/x?y"), "www.yt.localhost");
  EXPECT_EQ(host_of("https://user@a.b/"), "a.b");
  EXPECT_EQ(host_of("nohost"), "");
}

// Of the cookies that share a name one is kept, the one with the highest rank, and it takes the
// position of the first. The result's order therefore follows the first appearance of each name.
TEST(Session, RankAndDedupe) {
  struct Case {
    const char* what;
    std::vector<SessionCookie> in;
    std::vector<std::string> domains;  // kept, in order
  };
  // Takes the cookie by value, so marking it leaves the caller's copy alone.
  auto part = [](SessionCookie c) {
    c.partitioned = true;
    return c;
  };
  // In the first case SAPISID "a" opens the list, and "b" on the site domain outranks it. "b"
  // moves into position 0 and X stays at 1, so the domains read ".youtube.com", "youtube.com".
  std::vector<Case> cases = {
      {"site domain with dot beats a subdomain, in the first one's place",
       {ck("SAPISID", "a", "www.youtube.com"), ck("X", "x", "youtube.com"), ck("SAPISID", "b", ".youtube.com")},
       {".youtube.com", "youtube.com"}},
      {"equal rank: the first stays",
       {ck("SAPISID", "a", "www.youtube.com"), ck("SAPISID", "b", "m.youtube.com")},
       {"www.youtube.com"}},
      {"a partitioned cookie loses to any unpartitioned one",
       {part(ck("A", "1", ".youtube.com")), ck("A", "2", "other.com")},
       {"other.com"}},
      {"several leading dots still match the site; no domain gets nothing",
       {ck("A", "1"), ck("A", "2", "..youtube.com")},
       {"..youtube.com"}},
      {"names compare exactly",
       {ck("sapisid", "1", "youtube.com"), ck("SAPISID", "2", "youtube.com")},
       {"youtube.com", "youtube.com"}},
  };
  for (auto& c : cases) {
    Cookies out = dedupe_cookies(c.in, "youtube.com");
    // Has to stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(out.size(), c.domains.size()) << c.what;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].domain.value_or(""), c.domains[i]) << c.what;
  }
  // An unpartitioned cookie of the site scores 3, one without a domain 2, and a partitioned one of
  // the site only 1. Being unpartitioned thus weighs more than having the right domain.
  EXPECT_EQ(cookie_rank(ck("A", "1", ".youtube.com"), "youtube.com"), 3);
  EXPECT_EQ(cookie_rank(part(ck("A", "1", "youtube.com")), "youtube.com"), 1);
  EXPECT_EQ(cookie_rank(ck("A", "1"), "youtube.com"), 2);
}

TEST(Session, LoginCookieAndHeader) {
  // Names are compared whole, so SAPISIDX does not pass for SAPISID, and __Secure-1PAPISID does
  // not count as a login by itself.
  EXPECT_FALSE(has_login_cookie({ck("PREF", "x"), ck("SAPISIDX", "y"), ck("__Secure-1PAPISID", "z")}));
  // One of these three is enough.
  for (const char* n : {"SAPISID", "__Secure-3PAPISID", "LOGIN_INFO"}) EXPECT_TRUE(has_login_cookie({ck(n, "v")})) << n;
  // Values go in as they are: an "=" inside one is kept, and an empty value still writes its name
  // and "=".
  EXPECT_EQ(cookie_header({ck("A", "1"), ck("B", "2=3"), ck("C", "")}), "A=1; B=2=3; C=");
  EXPECT_EQ(cookie_header({}), "");
  // Control bytes anywhere keep a cookie out of the header.
  SessionCookie bad_path = ck("P", "p");
  bad_path.path = "/\x7f";
  // The line break in B would end the Cookie line early and start another header. B, C, D and P
  // each have a control byte in a different field, so only A and E remain.
  EXPECT_EQ(cookie_header({ck("A", "1"), ck("B", "x\r\nEvil: 1"), ck("C\t", "c"), ck("D", "d", "a\nb"), bad_path,
                           ck("E", "5")}),
            "A=1; E=5");
}

// Fixed digests pin down how the inputs are joined before hashing. The header tests below compute
// their expected values with sapisid_hash itself and would not notice a change there.
TEST(Session, SapisidHashKnownDigests) {
  EXPECT_EQ(sapisid_hash("SAPISIDHASH", "abc", 1700000000, "https://www.youtube.com", std::nullopt),
            "SAPISIDHASH 1700000000_27b236f59d4ec583d7530f2c7055d2f9c6aecf92");
  // With a user the digest covers the user too, and the part ends in "_u" to say so.
  EXPECT_EQ(sapisid_hash("SAPISID3PHASH", "abc", 1700000000, "https://www.youtube.com", std::string("U9")),
            "SAPISID3PHASH 1700000000_3f82cccc6c2982119d8f83145fa9e12a3b7d8dfd_u");
  EXPECT_EQ(sapisid_hash("SAPISID1PHASH", "x", 1, "http://www.yt.localhost:8080", std::nullopt),
            "SAPISID1PHASH 1_12d60e8213c7ad24ac4fe27c0a89b8bc2840e14b");
  // The digest of empty input checks SHA-1 by itself, apart from how the fields are joined.
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// The value has the form "page||user", and either side may be missing.
TEST(Session, DatasyncIdForms) {
  struct Case {
    std::string page;
    // An empty optional means that the page gave no usable value, which is not the same as an
    // empty string.
    std::optional<std::string> pageId, user;
    LoggedIn logged;
  };
  // When only one side is filled it is the user, wherever it stands: "A||" and "||B" give users A
  // and B and no page id. A side with forbidden characters is dropped without that shift, so "A||"
  // followed by an unprintable user leaves A as the page id. The last case is not valid JSON and
  // still works, with the first occurrence winning.
  std::vector<Case> cases = {
      {R"({"DATASYNC_ID":"A||B","LOGGED_IN":true})", "A", "B", LoggedIn::yes},
      {R"({"DATASYNC_ID":"A||","LOGGED_IN":false})", std::nullopt, "A", LoggedIn::no},
      {R"({"DATASYNC_ID":"A"})", std::nullopt, "A", LoggedIn::unknown},
      {R"({"DATASYNC_ID":"||B"})", std::nullopt, "B", LoggedIn::unknown},
      {R"({"DATASYNC_ID":""})", std::nullopt, std::nullopt, LoggedIn::unknown},
      {R"(no values at all)", std::nullopt, std::nullopt, LoggedIn::unknown},
      // Only printable ASCII without spaces counts: anything else would go into a header.
      {R"({"DATASYNC_ID":"A B||C"})", std::nullopt, "C", LoggedIn::unknown},
      {"{\"DATASYNC_ID\":\"A||B\xc3\xa9\"}", "A", std::nullopt, LoggedIn::unknown},
      {R"("DATASYNC_ID":"first||1" "DATASYNC_ID":"second||2")", "first", "1", LoggedIn::unknown},
  };
  for (auto& c : cases) {
    PageValues v = parse_page_values(c.page);
    EXPECT_EQ(v.pageId, c.pageId) << c.page;
    EXPECT_EQ(v.user, c.user) << c.page;
    EXPECT_EQ(v.loggedIn, c.logged) << c.page;
  }
}

// Keeps the order of the headers, since the tests compare it as well as the names.
std::vector<std::string> names_of(const Headers& h) {
  std::vector<std::string> out;
  for (auto& [n, v] : h) out.push_back(n);
  return out;
}
// The name must match in letter case. A missing header and an empty one look the same here, so
// absence is checked through names_of.
std::string value_of(const Headers& h, const std::string& name) {
  for (auto& [n, v] : h)
    if (n == name) return v;
  return "";
}

// Signing needs both a usable SAPISID-type cookie and a clock. Lacking one of them, the request
// takes the plain form, without cookies and without Authorization.
TEST(Session, SignedHeadersInOrder) {
  const std::vector<std::string> plain = {"User-Agent", "Content-Type", "X-Origin", "Origin", "X-Youtube-Client-Name",
                                          "X-Youtube-Client-Version"};
  // Only LOGIN_INFO: signed in, yet the plain form without cookies.
  Headers h = signed_headers({ck("LOGIN_INFO", "L")}, "2.1", 100, std::nullopt);
  EXPECT_EQ(names_of(h), plain);
  EXPECT_EQ(value_of(h, "X-Origin"), "https://www.youtube.com");
  EXPECT_EQ(value_of(h, "X-Youtube-Client-Version"), "2.1");
  // No clock: plain.
  EXPECT_EQ(names_of(signed_headers({ck("SAPISID", "S")}, "2.1", std::nullopt, std::nullopt)), plain);

  // Only __Secure-3PAPISID: two parts from the same value.
  h = signed_headers({ck("__Secure-3PAPISID", "T")}, "2.1", 1700000000, std::nullopt);
  // The signed form is the plain list with more headers after it, so the first six names and their
  // order stay as they were.
  auto full = plain;
  for (const char* n : {"Cookie", "Authorization", "X-Goog-AuthUser", "X-Youtube-Bootstrap-Logged-In"}) full.push_back(n);
  EXPECT_EQ(names_of(h), full);
  // With no SAPISID cookie, the value of __Secure-3PAPISID signs the SAPISIDHASH part as well as
  // its own. The parts are separated by one space.
  EXPECT_EQ(value_of(h, "Authorization"),
            sapisid_hash("SAPISIDHASH", "T", 1700000000, "https://www.youtube.com", std::nullopt) + " " +
                sapisid_hash("SAPISID3PHASH", "T", 1700000000, "https://www.youtube.com", std::nullopt));
  EXPECT_EQ(value_of(h, "Cookie"), "__Secure-3PAPISID=T");
  EXPECT_EQ(value_of(h, "X-Goog-AuthUser"), "0");
  EXPECT_EQ(value_of(h, "X-Youtube-Bootstrap-Logged-In"), "true");

  // All three with page values A||B: three parts ending "_u", and the page id last.
  PageValues v;
  v.pageId = "A";
  v.user = "B";
  h = signed_headers({ck("SAPISID", "S"), ck("__Secure-1PAPISID", "P1"), ck("__Secure-3PAPISID", "P3"), ck("O", "o")},
                     "2.1", 5, v);
  // Added only now, because the list was compared above for a request without a page id.
  full.push_back("X-Goog-PageId");
  EXPECT_EQ(names_of(h), full);
  EXPECT_EQ(value_of(h, "X-Goog-PageId"), "A");
  std::string o = "https://www.youtube.com";
  // Each part is signed with its own cookie's value, S, P1 and P3, while time, origin and user are
  // shared.
  EXPECT_EQ(value_of(h, "Authorization"), sapisid_hash("SAPISIDHASH", "S", 5, o, std::string("B")) + " " +
                                              sapisid_hash("SAPISID1PHASH", "P1", 5, o, std::string("B")) + " " +
                                              sapisid_hash("SAPISID3PHASH", "P3", 5, o, std::string("B")));
  // The whole cookie list is sent in its given order, including O, which has no part in the
  // signature.
  EXPECT_EQ(value_of(h, "Cookie"), "SAPISID=S; __Secure-1PAPISID=P1; __Secure-3PAPISID=P3; O=o");
}

// ---- The cookies file ------------------------------------------------------------

TEST(CookiesFile, Lines) {
  // Sets the fields that ck leaves alone. An empty path or expiry stands for a cookie that came
  // without one.
  auto with = [](SessionCookie c, bool http_only, bool secure, std::optional<std::string> path,
                 std::optional<std::int64_t> exp) {
    c.http_only = http_only;
    c.secure = secure;
    c.path = std::move(path);
    c.expires = exp;
    return c;
  };
  // The expected line has seven fields separated by tabs: domain, whether subdomains are included,
  // path, secure, expiry, name and value.
  struct Case {
    SessionCookie c;
    std::string line;
  };
  // The web host itself stays bound to that host, FALSE. Other hosts under the site get one
  // leading dot and TRUE, so music.youtube.com becomes ".music.youtube.com" and "..youtube.com"
  // loses a dot. An unrelated domain without a dot is left as it is, and a cookie without a domain
  // gets the web host. A missing path becomes "/", and a missing or negative expiry becomes 0.
  std::vector<Case> cases = {
      {with(ck("A", "1", ".youtube.com"), false, true, "/", 1800000000), ".youtube.com\tTRUE\t/\tTRUE\t1800000000\tA\t1"},
      {with(ck("B", "2", "www.youtube.com"), false, false, "/p", 5), "www.youtube.com\tFALSE\t/p\tFALSE\t5\tB\t2"},
      {with(ck("C", "3", "music.youtube.com"), false, false, "/", 0), ".music.youtube.com\tTRUE\t/\tFALSE\t0\tC\t3"},
      {with(ck("D", "4", "accounts.youtube.com"), false, false, "/", -5), ".accounts.youtube.com\tTRUE\t/\tFALSE\t0\tD\t4"},
      {with(ck("E", "5", "example.org"), false, false, "/", 7), "example.org\tFALSE\t/\tFALSE\t7\tE\t5"},
      {with(ck("F", "6", "..youtube.com"), false, false, "/", 7), ".youtube.com\tTRUE\t/\tFALSE\t7\tF\t6"},
      {with(ck("G", "7"), false, false, "/", 7), "www.youtube.com\tFALSE\t/\tFALSE\t7\tG\t7"},
      {with(ck("H", "8", "youtube.com"), false, false, "/", 7), ".youtube.com\tTRUE\t/\tFALSE\t7\tH\t8"},
      {with(ck("I", "9", "."), false, false, "/", 7), "\tFALSE\t/\tFALSE\t7\tI\t9"},
      {with(ck("LOGIN_INFO", "L", ".youtube.com"), true, true, std::nullopt, std::nullopt),
       "#HttpOnly_.youtube.com\tTRUE\t/\tTRUE\t0\tLOGIN_INFO\tL"},
  };
  for (auto& c : cases) EXPECT_EQ(cookie_file_line(c.c, "www.youtube.com", "youtube.com"), c.line) << c.c.name;
  // The test web host of the end-to-end runs: "www." before "yt.localhost".
  EXPECT_EQ(cookie_file_line(with(ck("S", "s", "yt.localhost"), false, false, "/", 9), "www.yt.localhost", "yt.localhost"),
            ".yt.localhost\tTRUE\t/\tFALSE\t9\tS\ts");
  // The exact web host keeps its name and FALSE here too, so the rule depends on the two arguments
  // and not on YouTube's own names.
  EXPECT_EQ(cookie_file_line(with(ck("S", "s", "www.yt.localhost"), false, false, "/", 9), "www.yt.localhost",
                             "yt.localhost"),
            "www.yt.localhost\tFALSE\t/\tFALSE\t9\tS\ts");
}

// The format is one cookie to a line, so the newline in B's value would split its record in two. B
// is left out whole, and its neighbours are written as usual.
TEST(CookiesFile, TextLeavesOutUncleanCookies) {
  Cookies list = {ck("A", "1", ".youtube.com"), ck("B", "evil\nline", ".youtube.com"), ck("C", "3", ".youtube.com")};
  std::string text = cookie_file_text(list, "www.youtube.com", "youtube.com");
  EXPECT_EQ(text,
            "# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tFALSE\t0\tA\t1\n.youtube.com\tTRUE\t/\tFALSE\t0\tC\t3\n");
}

// A CookiesFile owns the file on disk: it tests true while it holds one, and the file is deleted
// when the owner goes.
TEST(CookiesFile, PrivateUniqueFilesGoneWhenReleased) {
  qm::test::TempTree t;
  // The test does not create this folder; after the writes it must exist with mode 0700.
  auto folder = t.root() / "local" / "tools";
  CookiesFile a = write_cookies_text(folder, "formats", "one");
  CookiesFile b = write_cookies_text(folder, "formats", "two");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(a.path(), b.path());  // two format lists at once never share a file
  for (auto* f : {&a, &b}) {
    std::string name = f->path().filename().string();
    EXPECT_EQ(name.rfind("cookies-formats-", 0), 0u) << name;
    EXPECT_TRUE(is_cookies_file_name(name)) << name;
    struct stat st {};
    ASSERT_EQ(::stat(f->path().c_str(), &st), 0);
    // Session cookies are as good as a password, so only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat dir {};
  ASSERT_EQ(::stat(folder.c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  std::ifstream in(a.path());
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "one");
  // Copied before the move, since a no longer stands for the file afterwards.
  auto pa = a.path();
  {
    // Ownership passes on without touching the file. It is deleted at the end of the inner block,
    // when moved is destroyed, and not by a, which is empty by then.
    CookiesFile moved = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_TRUE(std::filesystem::exists(pa));
  }
  EXPECT_FALSE(std::filesystem::exists(pa));
  auto pb = b.path();
  // reset deletes at once, without waiting for the end of the scope.
  b.reset();
  EXPECT_FALSE(std::filesystem::exists(pb));
}

TEST(CookiesFile, RefusesALinkedFolderEntry) {
  qm::test::TempTree t;
  auto folder = t.root() / "tools";
  std::filesystem::create_directories(folder);
  // A folder that is a link to elsewhere is not used.
  std::filesystem::create_directory_symlink(folder, t.root() / "link");
  // The link leads to a real, usable folder in the same tree, so it is the link itself that is
  // refused. The result is an empty handle, not an exception.
  EXPECT_FALSE(write_cookies_text(t.root() / "link", "1", "x"));
}

TEST(CookiesFile, SweepNames) {
  qm::test::TempTree t;
  auto folder = t.root() / "tools";
  std::filesystem::create_directories(folder);
  // A name belongs to the sweep if it starts with "cookies-" and ends with ".txt", in exactly this
  // letter case. Names without the random part are covered too.
  std::vector<std::string> gone = {"cookies-7.txt", "cookies-formats.txt", "cookies-formats-0011223344556677.txt"};
  std::vector<std::string> kept = {"cookies.txt", "cookies-7.txt.bak", "yt-dlp", "Cookies-1.txt", "xcookies-1.txt"};
  // The stream is a temporary, so the file is written and closed before the sweep begins.
  for (auto& n : gone) std::ofstream(folder / n) << "x";
  for (auto& n : kept) std::ofstream(folder / n) << "x";
  delete_cookie_files(folder);
  for (auto& n : gone) EXPECT_FALSE(std::filesystem::exists(folder / n)) << n;
  for (auto& n : kept) EXPECT_TRUE(std::filesystem::exists(folder / n)) << n;
  delete_cookie_files(t.root() / "missing");  // quiet
  // The prefix alone is not enough, but nothing has to stand between prefix and ending.
  EXPECT_FALSE(is_cookies_file_name("cookies-"));
  EXPECT_TRUE(is_cookies_file_name("cookies-.txt"));
}

}  // namespace
}  // namespace qm::account
