/*
 * Tests the ad blocker from its stored record and the release lookup, through rule conversion and
 * installation, to the whole on/off run. Parsing and conversion work on JSON in memory. The
 * install test builds archives with libarchive, serves them from a fake HTTP server and unpacks
 * them into temporary trees. The run tests put fakes in place of the profile, clock, sleep,
 * release check and installer; the fakes' log and counters then show which steps ran and in what
 * order. Failures are values here, so they are compared by their text.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>

#include "adblock/adblock.h"
#include "fakes/fake_http.h"
#include "platform/files.h"
#include "fakes/temp_tree.h"

using namespace qm::adblock;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Gives a failure's text for comparison. A success gives a placeholder that equals none of the
// expected messages, so a test that wanted a failure reports a mismatch instead of reading through
// a null pointer.
template <class T>
std::string failure_of(const Outcome<T>& o) {
  auto* f = std::get_if<Failure>(&o);
  return f ? f->text : std::string("<no failure>");
}

// A zip in the package's layout, or with the hostile entries a test asks for.
struct ZipEntry {
  std::string name;
  // The content of a plain file, but the target of a symlink or hard link; a FIFO ignores it.
  std::string body;
  enum Kind { file, symlink, hardlink, fifo } kind = file;
};
// Zip cannot hold hard links or FIFOs; the unpacker reads any format, so those come as tar.
std::string make_zip(const std::vector<ZipEntry>& entries, bool tar = false) {
  archive* a = archive_write_new();
  if (tar) archive_write_set_format_pax_restricted(a);
  else archive_write_set_format_zip(a);
  // libarchive writes straight into this fixed buffer and counts the bytes in used, so a test
  // archive has to fit in 4 MiB.
  std::vector<char> buf(4 * 1024 * 1024);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, 0644);
    if (e.kind == ZipEntry::symlink) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.body.c_str());
    } else if (e.kind == ZipEntry::hardlink) {
      // A hard link is a regular entry that names another path and carries no data of its own, so
      // no size is set.
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_hardlink(en, e.body.c_str());
    } else if (e.kind == ZipEntry::fifo) {
      archive_entry_set_filetype(en, AE_IFIFO);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      // The size belongs to the header, which is written before the data, so it must be known
      // here.
      archive_entry_set_size(en, static_cast<la_int64_t>(e.body.size()));
    }
    archive_write_header(a, en);
    // Only plain files have data to write; a link's body already went into its header as the
    // target.
    if (e.kind == ZipEntry::file) archive_write_data(a, e.body.data(), e.body.size());
    archive_entry_free(en);
  }
  // Closing writes the archive's trailing records and brings used to its final value, so the
  // result is cut from buf only afterwards.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// Gives the digest in the form LatestRelease carries it: 64 lower-case hex digits without the
// "sha256:" in front.
std::string sha256_hex(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  static const char* h = "0123456789abcdef";
  std::string out;
  // High half first: the byte 0xAB gives h[10] and h[11], "ab".
  for (unsigned i = 0; i < n; ++i) out += {h[d[i] >> 4], h[d[i] & 15]};
  return out;
}

// Lists one enabled and one disabled rule set. The mv parameter lets a test build a manifest of
// another manifest version, which the installer refuses.
std::string manifest(const std::string& version, int mv = 3) {
  return json{{"manifest_version", mv},
              {"name", "uBlock Origin Lite"},
              {"version", version},
              {"declarative_net_request",
               {{"rule_resources",
                 json::array({{{"id", "main"}, {"enabled", true}, {"path", "rulesets/main/main.json"}},
                              {{"id", "off"}, {"enabled", false}, {"path", "rulesets/main/off.json"}}})}}}}
      .dump();
}

// The smallest package the installer accepts. Tests for refusals append one hostile entry to it,
// so the refusal can only come from that entry. The file of the disabled rule set is left out, as
// only enabled sets are read.
std::vector<ZipEntry> package(const std::string& version) {
  return {{"manifest.json", manifest(version)},
          {"rulesets/main/main.json", R"([{"id":1,"action":{"type":"block"},"condition":{"urlFilter":"||ads.example^"}}])"}};
}

}  // namespace

TEST(Kept, ReadsOnlyWholeSafeRecords) {
  // An empty want means the whole record is dropped: one bad field is enough, and the good ones
  // aren't kept. Only id may be missing or null, and unknown keys are ignored. The folder must be
  // a single plain name because it is joined to the extensions folder; ".." there would lead to
  // the base folder itself.
  struct Case {
    const char* text;
    Kept want;
  } cases[] = {
      {R"({"version":"2025.1","folder":"uBOLite-2025.1","id":"abc","checked":5})", {"2025.1", "uBOLite-2025.1", "abc", 5}},
      {R"({"version":"2025.1","folder":"uBOLite-2025.1","checked":5})", {"2025.1", "uBOLite-2025.1", std::nullopt, 5}},
      {R"({"version":"2025.1","folder":"uBOLite-2025.1","id":null,"checked":5,"other":1})",
       {"2025.1", "uBOLite-2025.1", std::nullopt, 5}},
      {R"({"version":"","folder":"","id":null,"checked":0})", {}},
      {R"({"version":"2025.1","folder":"uBOLite-2025.1","id":"abc"})", {}},  // no checked
      {R"({"version":"2025.1","folder":"uBOLite-2025.1","checked":"5"})", {}},
      {R"({"version":"2025.1","folder":"uBOLite-2025.1","checked":-1})", {}},
      {R"({"version":"2025.1","folder":"..","checked":5})", {}},
      {R"({"version":"2025.1","folder":"a/b","checked":5})", {}},
      {R"({"version":"2025.1","folder":".","checked":5})", {}},
      {R"({"version":"../x","folder":"uBOLite-x","checked":5})", {}},
      {R"({"version":"2025.1","folder":"uBOLite-2025.1","id":7,"checked":5})", {}},
      {"not json", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_kept(c.text), c.want) << c.text;
  // A missing id is written as null, which parse_kept reads back as no id.
  EXPECT_EQ(kept_text({"1.2", "uBOLite-1.2", std::nullopt, 9}), R"({"version":"1.2","folder":"uBOLite-1.2","id":null,"checked":9})");
  EXPECT_EQ(parse_kept(kept_text({"1.2", "uBOLite-1.2", "id", 9})), (Kept{"1.2", "uBOLite-1.2", "id", 9}));
}

TEST(Kept, PresentOnlyWithAManifestFileAndCleanUpKeepsOnlyTheNamedFolder) {
  qm::test::TempTree t;
  Kept k{"1.0", "uBOLite-1.0", "x", 1};
  // The record alone proves nothing; the files must be on disk too.
  EXPECT_FALSE(extension_present(t.root(), k));
  // This makes manifest.json itself a directory, so a check for mere existence would pass wrongly.
  fs::create_directories(t.path("extensions/uBOLite-1.0/manifest.json"));
  EXPECT_FALSE(extension_present(t.root(), k)) << "a folder named manifest.json";
  // The directory has to go before a file of the same name can be written.
  fs::remove(t.path("extensions/uBOLite-1.0/manifest.json"));
  t.file("extensions/uBOLite-1.0/manifest.json", "{}");
  EXPECT_TRUE(extension_present(t.root(), k));
  // An empty record doesn't count as present, even with a complete copy on disk.
  EXPECT_FALSE(extension_present(t.root(), Kept{}));

  // Clean-up reads this record to learn which folder to spare, so it has to be written first.
  write_kept(t.root(), k);
  t.file("extensions/uBOLite-0.9/manifest.json", "{}");
  // Clean-up removes folders only; a loose file next to them stays.
  t.file("extensions/stray.txt", "keep");
  t.file("ubol-download/x/manifest.json", "{}");
  clean_adblock_folders(t.root());
  EXPECT_TRUE(fs::exists(t.path("extensions/uBOLite-1.0/manifest.json")));
  EXPECT_FALSE(fs::exists(t.path("extensions/uBOLite-0.9")));
  EXPECT_TRUE(fs::exists(t.path("extensions/stray.txt")));
  EXPECT_FALSE(fs::exists(t.path("ubol-download")));
  // Without a readable record every folder goes.
  fs::remove(kept_path(t.root()));
  clean_adblock_folders(t.root());
  EXPECT_FALSE(fs::exists(t.path("extensions/uBOLite-1.0")));
}

TEST(Release, ReadsTheTagTheFirstEdgeBuildTheLinkDigestAndSize) {
  const std::string prefix = "https://github.com/uBlockOrigin/uBOL-home/releases/download/";
  ASSERT_EQ(prefix.size(), 60u);
  auto body = [&](const std::string& tag, const json& assets) { return json{{"tag_name", tag}, {"assets", assets}}.dump(); };
  // The Chromium build doesn't end in ".edge.zip" and is passed over. Two assets do end that way,
  // and the first of them wins.
  json good = json::array({{{"name", "uBOLite.chromium.zip"}, {"browser_download_url", prefix + "a/c.zip"}},
                           {{"name", "uBOLite_2025.1.edge.zip"},
                            {"browser_download_url", prefix + "2025.1/first.edge.zip"},
                            {"digest", "sha256:ABCdef"},
                            {"size", 1234}},
                           {{"name", "second.edge.zip"}, {"browser_download_url", prefix + "2025.1/second.edge.zip"}}});
  auto r = parse_latest_release(body("2025.1", good), prefix);
  ASSERT_TRUE(std::holds_alternative<LatestRelease>(r)) << failure_of(r);
  auto& rel = std::get<LatestRelease>(r);
  EXPECT_EQ(rel.version, "2025.1");
  EXPECT_EQ(rel.download_url, prefix + "2025.1/first.edge.zip");
  // The "sha256:" in front is cut off and the rest lower-cased, so it can be compared with a
  // computed digest as plain text.
  EXPECT_EQ(rel.digest, std::optional<std::string>("abcdef"));
  EXPECT_EQ(rel.size, 1234u);

  const std::string bad_tag = "uBlock Origin Lite's latest release wasn't as expected.";
  struct Case {
    std::string body, want;
  } cases[] = {
      {"not json", "GitHub's answer wasn't as expected."},
      {body("", good), bad_tag},
      {body("v2025.1", good), bad_tag},
      {body(std::string(31, '1'), good), bad_tag},
      {body("1", json::array()), "uBlock Origin Lite's latest release has no Edge build."},
      {json{{"tag_name", "1"}}.dump(), "uBlock Origin Lite's latest release has no Edge build."},
      {body("1", json::array({{{"name", ".edge.zip"}, {"browser_download_url", "https://evil.example/x/uBOL-home/releases/download/aaaaaaaaaaaaaaaaaaaaaaaaaa"}}})),
       "uBlock Origin Lite's download link wasn't as expected."},
      {body("1", json::array({{{"name", ".edge.zip"}}})), "uBlock Origin Lite's download link wasn't as expected."},
  };
  // A release without an assets list is treated like one with an empty list, while an Edge asset
  // without a link is reported as a bad link. The link on the wrong host has a similar path and is
  // longer than the prefix, so only comparing from the start of the string refuses it.
  for (const auto& c : cases) EXPECT_EQ(failure_of(parse_latest_release(c.body, prefix)), c.want) << c.body;
  // 30 bytes pass; a name of exactly ".edge.zip" counts; other digests and sizes are ignored.
  auto r30 = parse_latest_release(
      body(std::string(30, '1'), json::array({{{"name", ".edge.zip"}, {"browser_download_url", prefix}, {"digest", "SHA256:ab"}, {"size", -3}}})),
      prefix);
  ASSERT_TRUE(std::holds_alternative<LatestRelease>(r30)) << failure_of(r30);
  // The algorithm name is matched in lower case, so "SHA256:ab" gives no digest, and the negative
  // size reads as 0. Neither makes the release unusable.
  EXPECT_EQ(std::get<LatestRelease>(r30).digest, std::nullopt);
  EXPECT_EQ(std::get<LatestRelease>(r30).size, 0u);
}

TEST(Convert, MapsEachActionAndConditionOrSkipsIt) {
  // Converts a single rule as the only one of a single rule set, so that rules and skipped speak
  // for that rule alone.
  auto one = [](const json& rule) { return convert_rules({json::array({rule})}); };
  // at() throws when a list or rule is missing, which fails the test instead of reading past the
  // end.
  auto trig = [](const Converted& c, std::size_t i = 0) { return c.lists.at(0).at(i)["trigger"]; };
  const std::string host = "^[^:]+://+([^:/]+\\.)?";
  // What a ^ in a filter stands for: one character that is not a letter, a digit or one of _ . %
  // and -.
  const std::string sep = "[^a-zA-Z0-9_.%-]";

  auto c = one({{"id", 1}, {"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "||ads.example^"}}}});
  ASSERT_EQ(c.rules, 2u) << "a trailing ^ is a separator or the end";
  EXPECT_EQ(trig(c, 0)["url-filter"], host + "ads\\.example" + sep);
  EXPECT_EQ(trig(c, 1)["url-filter"], host + "ads\\.example$");
  EXPECT_EQ(c.lists[0][0]["action"]["type"], "block");
  EXPECT_FALSE(trig(c).contains("if-frame-url"));
  // A rule that names no resource types still gets an explicit list.
  json types = trig(c)["resource-type"];
  EXPECT_NE(std::find(types.begin(), types.end(), "script"), types.end());

  c = one({{"action", {{"type", "upgradeScheme"}}}, {"condition", {{"urlFilter", "|http://x.example/a*b|"}}}});
  ASSERT_EQ(c.rules, 1u);
  EXPECT_EQ(c.lists[0][0]["action"]["type"], "make-https");
  // A single | at either end is an anchor, ^ or $, and * becomes ".*"; the dot in the host is
  // escaped so that it matches only a dot.
  EXPECT_EQ(trig(c)["url-filter"], "^http://x\\.example/a.*b$");

  c = one({{"action", {{"type", "allow"}}}, {"condition", {{"urlFilter", "/ad?"}, {"resourceTypes", {"script", "xmlhttprequest"}}, {"isUrlFilterCaseSensitive", true}}}});
  ASSERT_EQ(c.rules, 1u);
  // WebKit has no plain allow. This action cancels the rules before it in the same list, which is
  // why the order of rules matters in the next test.
  EXPECT_EQ(c.lists[0][0]["action"]["type"], "ignore-previous-rules");
  EXPECT_EQ(trig(c)["url-filter"], "/ad\\?");
  // xmlhttprequest is called fetch in WebKit's lists. The types come out in sorted order, not in
  // the order given.
  EXPECT_EQ(trig(c)["resource-type"], json({"fetch", "script"}));
  EXPECT_EQ(trig(c)["url-filter-is-case-sensitive"], true);

  c = one({{"action", {{"type", "allowAllRequests"}}}, {"condition", {{"urlFilter", "||good.example/"}, {"resourceTypes", {"sub_frame"}}}}});
  ASSERT_EQ(c.rules, 1u);
  // The rule is about everything a frame loads, not about the frame's own address. So the address
  // pattern moves to the frame condition, and the request filter matches anything.
  EXPECT_EQ(trig(c)["url-filter"], ".*");
  EXPECT_EQ(trig(c)["if-frame-url"], json({host + "good\\.example/"}));

  c = one({{"action", {{"type", "block"}}}, {"condition", {{"requestDomains", {"a.example", "b.example"}}, {"domainType", "thirdParty"}}}});
  ASSERT_EQ(c.rules, 4u) << "one rule per domain, each with the two endings";
  // Third-party to YouTube's frame: requested by that frame, third-party to the top document.
  EXPECT_EQ(trig(c, 0)["if-frame-url"], json({host + "youtube\\.com[:/]", host + "youtube-nocookie\\.com[:/]"}));
  EXPECT_EQ(trig(c, 0)["load-type"], json({"third-party"}));
  // The rules go domain by domain with two endings each: a.example has 0 and 1, b.example starts
  // at 2.
  EXPECT_EQ(trig(c, 2)["url-filter"], host + "b\\.example" + sep);

  c = one({{"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "tracker"}, {"initiatorDomains", {"news.example"}}}}});
  ASSERT_EQ(c.rules, 1u);
  // The closing [:/] demands the end of the host name, so a frame on news.example.org isn't taken
  // for news.example.
  EXPECT_EQ(trig(c)["if-frame-url"], json({host + "news\\.example[:/]"}));
  c = one({{"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "tracker"}, {"excludedInitiatorDomains", {"news.example"}}}}});
  EXPECT_EQ(trig(c)["unless-frame-url"], json({host + "news\\.example[:/]"}));
  c = one({{"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "^https://[a-z]+\\.example/ad"}}}});
  EXPECT_EQ(trig(c)["url-filter"], "^https://[a-z]+\\.example/ad");
  // RE2's classes as WebKit's, inside a class too; a lone brace is a character.
  c = one({{"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "/\\d+\\W[\\w.]\\s?\\S{x"}}}});
  // Inside a class the expansion goes in without brackets of its own: [\w.] becomes [A-Za-z0-9_.].
  // A negated class can't be merged that way, and so [\D]x is among the skipped rules below.
  EXPECT_EQ(trig(c)["url-filter"], "/[0-9]+[^A-Za-z0-9_][A-Za-z0-9_.][\\t\\n\\f\\r ]?[^\\t\\n\\f\\r ]\\{x");

  // Never widened: what WebKit cannot say exactly is left out.
  const json skipped[] = {
      {{"action", {{"type", "redirect"}, {"redirect", {{"extensionPath", "/x.js"}}}}}, {"condition", {{"urlFilter", "x"}}}},
      {{"action", {{"type", "modifyHeaders"}}}, {"condition", {{"urlFilter", "x"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "x"}, {"initiatorDomains", {"a.example"}}, {"excludedInitiatorDomains", {"b.example"}}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "x"}, {"requestMethods", {"post"}}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "x"}, {"tabIds", {1}}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "x"}, {"responseHeaders", json::array()}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "a|b"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "a{2}"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "\\bad\\b"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "ad[]x]"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "a(?=b)"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "x^y"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "a*"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"regexFilter", "[\\D]x"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "caf\xc3\xa9"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"requestDomains", {"Ads.example"}}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "x"}, {"domainType", "thirdParty"}}}},
      {{"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "x"}, {"resourceTypes", {"main_frame"}}}}},
  };
  // Each rule has to be dropped whole. Some carry conditions the converter doesn't translate, such
  // as methods, tabs or response headers. One would need if-frame-url and unless-frame-url
  // together. Others use alternation, counted repeats, word boundaries, lookahead or an anchor in
  // the middle. The regex a* also matches the empty string, so it would hit every address.
  for (const auto& r : skipped) {
    auto s = one(r);
    EXPECT_EQ(s.rules, 0u) << r.dump();
    // A dropped rule must be counted, so that the loss shows in the result.
    EXPECT_EQ(s.skipped, 1u) << r.dump();
  }
}

TEST(Convert, OrdersByPriorityWithAllowsLastAndCarriesEveryAllowInEachList) {
  json set = json::array();
  for (int i = 0; i < 5; ++i)
    set.push_back({{"id", i}, {"priority", 2}, {"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "b" + std::to_string(i) + "|"}}}});
  set.push_back({{"id", 10}, {"priority", 2}, {"action", {{"type", "allow"}}}, {"condition", {{"urlFilter", "allow2|"}}}});
  // Without a priority the rule sorts below those with 2, so this allow comes first and can't lift
  // their blocks.
  set.push_back({{"id", 11}, {"action", {{"type", "allow"}}}, {"condition", {{"urlFilter", "allow1|"}}}});
  set.push_back({{"id", 12}, {"priority", 3}, {"action", {{"type", "block"}}}, {"condition", {{"urlFilter", "b3hi|"}}}});
  // The second argument caps a list at 4 rules. In order they run allow1, b0 to b4, allow2, b3hi:
  // an allow follows the blocks of its own priority, so it cancels them, and comes before higher
  // ones, which stay in force.
  auto c = convert_rules({set}, 4);
  // Six blocks and two allows count once each, although the three lists hold 12 entries with the
  // repeated allows.
  EXPECT_EQ(c.rules, 8u);
  // Two allows in each list leave room for two blocks: six blocks make three lists.
  ASSERT_EQ(c.lists.size(), 3u);
  std::vector<std::vector<std::string>> seen;
  for (const auto& l : c.lists) {
    std::vector<std::string> v;
    for (const auto& r : l) v.push_back(r["trigger"]["url-filter"]);
    seen.push_back(v);
  }
  EXPECT_EQ(seen[0], (std::vector<std::string>{"allow1$", "b0$", "b1$", "allow2$"}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{"allow1$", "b2$", "b3$", "allow2$"}));
  // Each list is judged on its own, so an allow missing from one couldn't lift that list's blocks.
  // b3hi keeps its place after allow2 and still blocks.
  EXPECT_EQ(seen[2], (std::vector<std::string>{"allow1$", "b4$", "allow2$", "b3hi$"}));
}

TEST(Install, DownloadsVerifiesUnpacksAndRefusesWhatIsNotAPackage) {
  qm::fakes::FakeHttp gh;
  // Set before release() runs, since the links it builds start with release_download_prefix() and
  // have to lead to the fake server.
  setenv("QM_GITHUB_BASE", gh.base_url().c_str(), 1);
  std::map<std::string, std::string> assets;
  // The handler holds assets by reference, so files added after the route is set up are served
  // too. It looks up only the last part of the path.
  gh.route_prefix("GET", "/uBlockOrigin/uBOL-home/releases/download/", [&](const qm::fakes::Request& r) {
    qm::fakes::Response res;
    auto it = assets.find(r.path.substr(r.path.rfind('/') + 1));
    if (it == assets.end()) {
      res.status = 404;
      return res;
    }
    res.body = it->second;
    res.content_type = "application/zip";
    return res;
  });
  // Publishes an archive and returns the release that describes it. Digest and size are right by
  // default, so the refusals in the cases below come from the contents and not from a failed
  // verification.
  auto release = [&](const std::string& name, const std::string& zip, bool verify = true) {
    assets[name] = zip;
    LatestRelease r{"2025.3", release_download_prefix() + "2025.3/" + name, std::nullopt, 0};
    if (verify) {
      r.digest = sha256_hex(zip);
      r.size = zip.size();
    }
    return r;
  };
  qm::test::TempTree t;
  auto ok = install_extension_files(t.root(), release("good.edge.zip", make_zip(package("2025.3"))));
  ASSERT_TRUE(std::holds_alternative<std::string>(ok)) << failure_of(ok);
  // The result is the folder's name, not a path; the same name goes into the stored record.
  EXPECT_EQ(std::get<std::string>(ok), "uBOLite-2025.3");
  EXPECT_TRUE(fs::is_regular_file(t.path("extensions/uBOLite-2025.3/manifest.json")));
  EXPECT_FALSE(fs::exists(t.path("ubol-download")));
  // The installed package's rules convert.
  auto sets = read_enabled_rule_sets(t.path("extensions/uBOLite-2025.3"));
  ASSERT_TRUE(std::holds_alternative<std::vector<json>>(sets));
  EXPECT_EQ(std::get<std::vector<json>>(sets).size(), 1u) << "only the enabled set";

  const std::string unexpected = "uBlock Origin Lite's download wasn't as expected.";
  const std::string mismatch = "uBlock Origin Lite didn't download correctly. It'll try again next time.";
  auto slip = package("2025.3");
  slip.push_back({"../outside.txt", "x"});
  auto absolute = package("2025.3");
  absolute.push_back({"/tmp/qm-absolute-entry.txt", "x"});
  auto link = package("2025.3");
  // Entries unpacked after such a link could be written through it, outside the package's folder.
  link.push_back({"rulesets/escape", "/etc", ZipEntry::symlink});
  auto hard = package("2025.3");
  hard.push_back({"rulesets/hard", "manifest.json", ZipEntry::hardlink});
  auto fifo = package("2025.3");
  fifo.push_back({"pipe", "", ZipEntry::fifo});
  std::vector<ZipEntry> old_manifest = {{"manifest.json", manifest("2025.3", 2)}};
  // "2025.30" starts with "2025.3", so comparing only the beginning would let it through.
  std::vector<ZipEntry> other_version = {{"manifest.json", manifest("2025.30")}};
  struct Case {
    std::string name;
    LatestRelease rel;
    std::string want;
  } cases[] = {
      {"zip-slip", release("slip.edge.zip", make_zip(slip)), unexpected},
      {"absolute", release("abs.edge.zip", make_zip(absolute)), unexpected},
      {"symlink", release("link.edge.zip", make_zip(link)), unexpected},
      {"hard link", release("hard.edge.zip", make_zip(hard, true)), unexpected},
      {"fifo", release("fifo.edge.zip", make_zip(fifo, true)), unexpected},
      {"manifest v2", release("mv2.edge.zip", make_zip(old_manifest)), unexpected},
      {"other version", release("ver.edge.zip", make_zip(other_version)), unexpected},
      {"not a zip", release("junk.edge.zip", "junk"), unexpected},
  };
  for (auto& c : cases) {
    // A fresh tree for each case, so files left by one can't affect the checks of the next.
    qm::test::TempTree home;
    EXPECT_EQ(failure_of(install_extension_files(home.root(), c.rel)), c.want) << c.name;
    EXPECT_FALSE(fs::exists(home.path("ubol-download"))) << c.name;
    EXPECT_FALSE(fs::exists(home.path("outside.txt"))) << c.name;
    // A refused package must leave nothing behind, not even an empty extensions folder.
    EXPECT_FALSE(fs::exists(home.path("extensions"))) << c.name;
  }
  EXPECT_FALSE(fs::exists("/tmp/qm-absolute-entry.txt"));
  auto bad_digest = release("d.edge.zip", make_zip(package("2025.3")));
  // The right length for a digest, but not this archive's, so the text compares unequal without
  // being malformed.
  bad_digest.digest = std::string(64, '0');
  auto bad_size = release("s.edge.zip", make_zip(package("2025.3")));
  bad_size.size += 1;
  for (const auto& r : {bad_digest, bad_size}) {
    qm::test::TempTree home;
    EXPECT_EQ(failure_of(install_extension_files(home.root(), r)), mismatch);
    EXPECT_FALSE(fs::exists(home.path("ubol-download")));
  }
  // No asset has this name, so the server answers 404.
  LatestRelease missing{"2025.3", release_download_prefix() + "2025.3/none.edge.zip", std::nullopt, 0};
  // rfind with position 0 tests only the beginning; the detail after the colon is left open.
  EXPECT_EQ(failure_of(install_extension_files(t.root(), missing)).rfind("Couldn't download uBlock Origin Lite: ", 0), 0u);
  unsetenv("QM_GITHUB_BASE");
}

TEST(LooksLikeUblock, ByNameInAnyCaseOrTheUntranslatedName) {
  EXPECT_TRUE(looks_like_ublock({"1", "uBlock Origin Lite", true}));
  EXPECT_TRUE(looks_like_ublock({"1", "UBLOCK", true}));
  // An extension's manifest can hold such a placeholder where the translated name belongs. It is
  // matched exactly, unlike the real name, so the lower-case form below fails.
  EXPECT_TRUE(looks_like_ublock({"1", "__MSG_extName__", true}));
  EXPECT_FALSE(looks_like_ublock({"1", "__msg_extname__", true}));
  EXPECT_FALSE(looks_like_ublock({"1", "Dark Reader", true}));
  EXPECT_FALSE(looks_like_ublock({"1", "", true}));
}

namespace {

// A profile of plain records, logging every operation.
struct FakeProfile : Profile {
  std::vector<ExtensionInfo> entries;
  std::vector<std::string> log;
  std::deque<std::vector<ExtensionInfo>> later_lists;  // answers of the next lists, in turn
  // refuse_add alone refuses every add; with the second flag set as well, only the first add is
  // refused.
  bool refuse_add = false, refuse_first_add_only = false;
  // The id whose switching fails; the others switch normally.
  std::optional<std::string> fail_switch;
  int next = 1;
  Outcome<std::vector<ExtensionInfo>> list() override {
    log.push_back("list");
    // This call has already logged itself, so a size of 1 means it is the first operation, and
    // that one answers with entries as the test set them. Later lists take their answers from the
    // queue until it is empty.
    if (!later_lists.empty() && log.size() > 1) {
      entries = later_lists.front();
      later_lists.pop_front();
    }
    return entries;
  }
  Outcome<std::string> add(const fs::path& folder) override {
    log.push_back("add " + folder.filename().string());
    if (refuse_add) {
      if (refuse_first_add_only) refuse_add = false;
      return Failure("The web view couldn't add uBlock Origin Lite: refused");
    }
    std::string id = "id" + std::to_string(next++);
    // A new entry is on from the start, so a run that adds one has no need to switch it on.
    entries.push_back({id, "uBlock Origin Lite", true});
    return id;
  }
  std::optional<Failure> enable(const std::string& id, bool on) override {
    log.push_back(std::string(on ? "on " : "off ") + id);
    if (fail_switch && *fail_switch == id) return Failure("Couldn't switch uBlock Origin Lite: no");
    for (auto& e : entries)
      if (e.id == id) e.enabled = on;
    return std::nullopt;
  }
  std::optional<Failure> remove(const std::string& id) override {
    log.push_back("remove " + id);
    std::erase_if(entries, [&](const ExtensionInfo& e) { return e.id == id; });
    return std::nullopt;
  }
};

struct World {
  qm::test::TempTree tree;
  FakeProfile profile;
  // In seconds. It moves only when a test sets it, so expected times can be written as exact
  // numbers.
  std::uint64_t clock = 1'000'000;
  int checks = 0, installs = 0, sleeps = 0;
  Outcome<LatestRelease> release = LatestRelease{"2.0", "u", std::nullopt, 0};
  // The callbacks hold a pointer to this World, so the result must not outlive it.
  RunWorld run() {
    RunWorld w;
    w.base = tree.root();
    w.profile = &profile;
    w.now = [this] { return clock; };
    // Counts the wait without waiting, which keeps the retry tests fast.
    w.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
    w.check = [this]() -> Outcome<LatestRelease> {
      ++checks;
      return release;
    };
    // Writes just the manifest, which is enough for extension_present, and returns the folder name
    // as the real installer does.
    w.install = [this](const LatestRelease& r) -> Outcome<std::string> {
      ++installs;
      tree.file("extensions/uBOLite-" + r.version + "/manifest.json", "{}");
      return "uBOLite-" + r.version;
    };
    return w;
  }
  // Sets up the disk as an earlier run would have left it. The profile isn't touched, so a
  // recorded id is unknown to it until the test adds the entry.
  void installed(const std::string& version, const std::optional<std::string>& id, std::uint64_t checked) {
    tree.file("extensions/uBOLite-" + version + "/manifest.json", "{}");
    write_kept(tree.root(), {version, "uBOLite-" + version, id, checked});
  }
  Outcome<AdblockStatus> go(bool on) {
    auto w = run();
    return run_ad_blocking(w, on);
  }
};

// False for a failure too, so callers that expect success can print failure_of beside it.
bool on_with(const Outcome<AdblockStatus>& r, const std::string& version) {
  auto* s = std::get_if<AdblockStatus>(&r);
  return s && s->on && s->version == version;
}

}  // namespace

TEST(Run, FirstStartInstallsAddsAndRecords) {
  World w;
  auto r = w.go(true);
  EXPECT_TRUE(on_with(r, "2.0")) << failure_of(r);
  EXPECT_EQ(w.installs, 1);
  EXPECT_EQ(read_kept(w.tree.root()), (Kept{"2.0", "uBOLite-2.0", "id1", 1'000'000}));
  EXPECT_EQ(w.profile.log, (std::vector<std::string>{"list", "add uBOLite-2.0"}));
}

TEST(Run, ChecksOnlyWhenDueAndKeepsTheCopyWhenGithubIsDown) {
  World w;
  w.installed("2.0", "id9", 1'000'000 - 100);
  // The recorded entry is present but off, so the run has to switch it on instead of adding
  // another.
  w.profile.entries = {{"id9", "uBlock Origin Lite", false}};
  EXPECT_TRUE(on_with(w.go(true), "2.0"));
  EXPECT_EQ(w.checks, 0) << "checked 100 s ago";
  EXPECT_EQ(w.profile.log.back(), "on id9");

  w.clock = 1'000'000 - 200'000;  // set back before the check
  EXPECT_TRUE(on_with(w.go(true), "2.0"));
  // The record is now 199,900 s ahead of the clock. Plain unsigned subtraction would wrap to a
  // huge age and make the check look due.
  EXPECT_EQ(w.checks, 0);

  w.clock = 1'000'000 + 259'200;  // three days and 100 s later
  w.release = Failure("Couldn't reach uBlock Origin Lite's GitHub page: down");
  // A failed check doesn't fail the run while a usable copy is installed.
  EXPECT_TRUE(on_with(w.go(true), "2.0"));
  EXPECT_EQ(w.checks, 1);
  EXPECT_EQ(read_kept(w.tree.root()).checked, 1'000'000u - 100) << "a failed check leaves checked alone";

  w.release = LatestRelease{"2.0", "u", std::nullopt, 0};
  // The failed check left the old time in the record, so the check is due again at the same clock.
  EXPECT_TRUE(on_with(w.go(true), "2.0"));
  EXPECT_EQ(read_kept(w.tree.root()).checked, w.clock) << "the same version is current";
  EXPECT_EQ(w.installs, 0);

  // With nothing installed there is no copy to fall back on, so the check's failure becomes the
  // result.
  World empty;
  empty.release = Failure("Couldn't reach uBlock Origin Lite's GitHub page: down");
  EXPECT_EQ(failure_of(empty.go(true)), "Couldn't reach uBlock Origin Lite's GitHub page: down");
}

TEST(Run, ANewTagReplacesTheOldEntry) {
  World w;
  // A checked time of 0 makes the release check due.
  w.installed("1.0", "old", 0);
  w.profile.entries = {{"old", "uBlock Origin Lite", true}, {"other", "Dark Reader", true}};
  EXPECT_TRUE(on_with(w.go(true), "2.0"));
  // The new copy is added before the old entry goes, so the profile isn't left without one in
  // between. The unrelated extension stays.
  EXPECT_EQ(w.profile.log, (std::vector<std::string>{"list", "add uBOLite-2.0", "remove old"}));
  EXPECT_EQ(read_kept(w.tree.root()).id, std::optional<std::string>("id1"));
}

TEST(Run, WaitsSixListsForARecordedIdThenAdds) {
  World w;
  w.installed("2.0", "late", 1'000'000);
  auto r = w.go(true);
  EXPECT_TRUE(on_with(r, "2.0")) << failure_of(r);
  // One list at the start and one after each sleep make seven. Only then is the recorded id given
  // up and the folder added again.
  EXPECT_EQ(w.sleeps, 6);
  EXPECT_EQ(std::count(w.profile.log.begin(), w.profile.log.end(), "list"), 7);
  EXPECT_EQ(w.profile.log.back(), "add uBOLite-2.0");

  World arrives;
  arrives.installed("2.0", "late", 1'000'000);
  // The first list shows the profile as it is, without entries; the queue then gives an empty list
  // and one with the id. So the id turns up on the third list, after two sleeps.
  arrives.profile.later_lists = {{}, {{"late", "uBlock Origin Lite", true}}};
  EXPECT_TRUE(on_with(arrives.go(true), "2.0"));
  EXPECT_EQ(arrives.sleeps, 2);
  EXPECT_EQ(std::count(arrives.profile.log.begin(), arrives.profile.log.end(), "add uBOLite-2.0"), 0);
}

TEST(Run, ARefusedAddTriesACopyUnderItsOwnName) {
  World w;
  w.profile.refuse_add = true;
  w.profile.refuse_first_add_only = true;
  EXPECT_TRUE(on_with(w.go(true), "2.0"));
  Kept k = read_kept(w.tree.root());
  // The second try uses a copy whose name ends in the clock's time, here 1,000,000, and the record
  // follows to that folder.
  EXPECT_EQ(k.folder, "uBOLite-2.0-1000000");
  EXPECT_TRUE(fs::exists(w.tree.path("extensions/uBOLite-2.0-1000000/manifest.json")));
  EXPECT_TRUE(fs::exists(w.tree.path("extensions/uBOLite-2.0"))) << "left for the next clean-up";

  World twice;
  twice.profile.refuse_add = true;
  EXPECT_EQ(failure_of(twice.go(true)), "The web view couldn't add uBlock Origin Lite: refused");
  // When the copy is refused as well, it is deleted again and the first refusal's folder stays
  // recorded.
  EXPECT_FALSE(fs::exists(twice.tree.path("extensions/uBOLite-2.0-1000000")));
  EXPECT_EQ(read_kept(twice.tree.root()).version, "2.0") << "the installation stays";
}

TEST(Run, OffSwitchesOffLookAlikesAndStopsAtTheFirstFailure) {
  World w;
  w.installed("2.0", "mine", 1);
  // "mine" is found by its recorded id although its name is just "x"; "a" and "b" are found by
  // name. "c" is another extension, and "d" is already off, so neither gets a call.
  w.profile.entries = {{"mine", "x", true}, {"a", "uBlock Origin Lite", true}, {"b", "__MSG_extName__", true},
                       {"c", "Dark Reader", true}, {"d", "UBLOCK", false}};
  auto r = w.go(false);
  ASSERT_TRUE(std::holds_alternative<AdblockStatus>(r));
  EXPECT_EQ(std::get<AdblockStatus>(r).version, std::optional<std::string>("2.0"));
  EXPECT_FALSE(std::get<AdblockStatus>(r).on);
  EXPECT_EQ(w.profile.log, (std::vector<std::string>{"list", "off mine", "off a", "off b"}));
  // Switching off doesn't ask for a new release.
  EXPECT_EQ(w.checks, 0);

  World f;
  f.profile.entries = {{"a", "uBlock Origin Lite", true}, {"b", "uBlock", true}};
  f.profile.fail_switch = "a";
  EXPECT_EQ(failure_of(f.go(false)), "Couldn't switch uBlock Origin Lite: no");
  // "b" matches too, but isn't tried once "a" has failed.
  EXPECT_EQ(f.profile.log, (std::vector<std::string>{"list", "off a"}));
  World none;
  auto off = none.go(false);
  // Nothing installed and nothing to switch off is still a success, just without a version.
  EXPECT_EQ(std::get<AdblockStatus>(off).version, std::nullopt);
}
