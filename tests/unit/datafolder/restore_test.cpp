/*
 * Checks how a page's saved storage comes back at start, from the chosen data folder or from this
 * computer's own copy. The script tests build a restore script from a JSON copy, run it under node
 * against a made-up page and compare the storage before and after. The prepare_data_folder tests
 * lay out config files, folders and a mount table, then compare the script they get with the one
 * the matching builder gives for the same copy, so they lean on the script tests for what it does.
 * Waiting goes through a counted pause instead of a real sleep.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "datafolder/restore.h"
#include "env.h"
#include "platform/volumes.h"

namespace qm {
namespace {
namespace fs = std::filesystem;
using test::mount_line;
using test::read_text;
using test::write_text;

// The local entries are a list of pairs, not an object, so a key like __proto__ reaches node as
// plain text.
struct Page {
  std::vector<std::pair<std::string, std::string>> local;
  json session = json::object();
};

class RestoreTest : public test::DataFolderTest {
 protected:
  // Runs the script in a made-up window under node and answers its storage afterwards.
  Page run(const std::string& script, const Page& before, const std::string& url = "quillmoor://app/index.html",
           int runs = 1, std::optional<std::string> fail_value = std::nullopt) {
    json c = {{"script", script}, {"url", url}, {"runs", runs}, {"session", before.session}};
    // Set before the loop so that an empty store reaches node as [] and not as null.
    c["local"] = json::array();
    // Because local is already an array, {k, v} is added as a two-item array such as
    // ["only-here","1"]; on an object the same call would add a member.
    for (const auto& [k, v] : before.local) c["local"].push_back({k, v});
    if (fail_value) c["failValue"] = *fail_value;
    fs::path file = dir_ / "case.json";
    write_text(file, c.dump());
    std::string cmd = "node " + std::string(QM_SOURCE_DIR) + "/tests/unit/datafolder/run_script.mjs " + file.string();
    // The deleter is pclose, which a popen stream needs; it also waits for node to end.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    // With exceptions off, bad output gives a discarded value, so the raw text can be shown in the
    // failure. The empty Page returned below keeps the indexing from throwing on such a value.
    json r = json::parse(out, nullptr, false);
    EXPECT_FALSE(r.is_discarded()) << "node said: " << out;
    Page after;
    if (r.is_discarded()) return after;
    for (const auto& e : r["local"]) after.local.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
    after.session = r["session"];
    return after;
  }

  // The object form drops the order, so two stores compare equal however a script rewrote them.
  static json as_object(const Page& p) {
    json o = json::object();
    for (const auto& [k, v] : p.local) o[k] = v;
    return o;
  }

  // kCopy lacks pip-state, mini-pos and systemLight, yet a restore must leave them; it lacks
  // only-here too, and that one must go. Without a stamp there is no qm-saved-at entry at all.
  Page store_with(std::optional<std::string> stamp) {
    Page p;
    p.local = {{"settings", "{\"old\":true}"}, {"only-here", "1"}, {"pip-state", "{\"x\":1}"},
               {"mini-pos", "[3,4]"},          {"systemLight", "false"}};
    if (stamp) p.local.emplace_back("qm-saved-at", *stamp);
    return p;
  }

  int pauses_ = 0;
  Pause count_pauses() {
    // The callback points at the fixture, so it must not outlive the test. A new fixture is built
    // for each test, so the count starts at 0.
    return [this](std::chrono::milliseconds) { ++pauses_; };
  }
};

const json kCopy = {{"settings", "{\"new\":true}"}, {"library", "{\"lists\":[1]}"}, {"qm-saved-at", "1700000000000"}};

// A store without a stamp counts as older than the copy, so settings changes, library appears and
// only-here goes, while the three keys that belong to this computer stay.
TEST_F(RestoreTest, LocalScriptReplacesAnOlderStoreOnce) {
  auto script = local_restore_script(kCopy);
  ASSERT_TRUE(script);
  Page after = run(*script, store_with(std::nullopt));
  EXPECT_EQ(as_object(after), (json{{"settings", "{\"new\":true}"},
                                    {"library", "{\"lists\":[1]}"},
                                    {"qm-saved-at", "1700000000000"},
                                    {"pip-state", "{\"x\":1}"},
                                    {"mini-pos", "[3,4]"},
                                    {"systemLight", "false"}}));
  EXPECT_EQ(after.session.value("qm-restored", ""), "1");
  EXPECT_EQ(after.session.value("qm-restore-checked", ""), "1");
}

// The copy must be strictly newer: its 1700000000000 loses to 1700000000500 and also to an equal
// stamp. A store stamp that is present but no number is left alone too, unlike a missing one.
TEST_F(RestoreTest, LocalScriptLeavesANewerOrUnreadableStore) {
  struct Case {
    const char* name;
    std::optional<std::string> store_stamp;
  } cases[] = {{"500 ms later", "1700000000500"}, {"the same", "1700000000000"}, {"not a number", "soon"}};
  for (const auto& c : cases) {
    Page before = store_with(c.store_stamp);
    Page after = run(*local_restore_script(kCopy), before);
    EXPECT_EQ(as_object(after), as_object(before)) << c.name;
    EXPECT_FALSE(after.session.contains("qm-restored")) << c.name;
  }
  // A copy whose stamp is not a number loses every comparison.
  Page before = store_with(std::nullopt);
  json odd = kCopy;
  // The store has no stamp here and would lose to kCopy as it stands, so the odd stamp alone
  // decides the result.
  odd["qm-saved-at"] = "later";
  EXPECT_EQ(as_object(run(*local_restore_script(odd), before)), as_object(before));
}

// Unlike the local script, this one compares no stamps: 1700000000000 from the folder replaces
// 1800000000000 in the store. It also leaves its own session mark, qm-data-folder.
TEST_F(RestoreTest, FolderScriptReplacesWhateverTheStoreHolds) {
  // A stamped copy replaces even a newer store; its stamp comes along.
  Page after = run(*folder_restore_script(kCopy), store_with("1800000000000"));
  json o = as_object(after);
  EXPECT_EQ(o["qm-saved-at"], "1700000000000");
  EXPECT_FALSE(o.contains("only-here"));
  EXPECT_EQ(o["pip-state"], "{\"x\":1}");
  EXPECT_EQ(after.session.value("qm-data-folder", ""), "1");
  EXPECT_FALSE(after.session.contains("qm-restored"));
  // A copy without a stamp keeps the store's own.
  json bare = {{"settings", "{\"new\":true}"}};
  o = as_object(run(*folder_restore_script(bare), store_with("1800000000000")));
  EXPECT_EQ(o["qm-saved-at"], "1800000000000");
  EXPECT_EQ(o["settings"], "{\"new\":true}");
  EXPECT_FALSE(o.contains("only-here"));
}

TEST_F(RestoreTest, ScriptsActOncePerRunAndOnlyOnTheAppsOwnOrigin) {
  Page before = store_with(std::nullopt);
  // Both builders have the same signature, so one loop can hold pointers to them and hold both
  // scripts to the same rules.
  for (auto make : {&folder_restore_script, &local_restore_script}) {
    std::string script = *make(kCopy);
    for (const char* url : {"https://app/index.html", "http://app/", "quillmoor://other/index.html",
                            "quillmoor://app.evil/", "https://www.youtube.com/embed/x"}) {
      Page after = run(script, before, url);
      EXPECT_EQ(as_object(after), as_object(before)) << url;
      EXPECT_TRUE(after.session.empty()) << url;
    }
    // A reload in the same run: the session mark stops a second restore.
    Page marked = before;
    // Both marks are set because the two scripts use different ones, and this page serves either.
    marked.session = {{"qm-data-folder", "1"}, {"qm-restore-checked", "1"}};
    EXPECT_EQ(as_object(run(script, marked)), as_object(before));
  }
  // Two documents in one run: the second sees the store the first put in and leaves it.
  Page twice = run(*folder_restore_script(kCopy), before, "quillmoor://app/index.html", 2);
  EXPECT_EQ(as_object(twice)["settings"], "{\"new\":true}");
}

TEST_F(RestoreTest, AFullStoreIsPutBackWholeNotHalfRestored) {
  Page before = store_with(std::nullopt);
  for (auto make : {&folder_restore_script, &local_restore_script}) {
    // The failing value is kCopy's library text, so one entry of three cannot be written. Even
    // only-here, which a full restore drops, has to be there afterwards.
    Page after = run(*make(kCopy), before, "quillmoor://app/index.html", 1, "{\"lists\":[1]}");
    EXPECT_EQ(as_object(after), as_object(before));
    EXPECT_FALSE(after.session.contains("qm-restored"));
  }
}

// On a plain JavaScript object, assigning __proto__ does not make an entry, and constructor is
// found by inheritance. The line value holds </script>, which would end an inline script element,
// and U+2028, which older JavaScript engines take as a line break inside a string.
TEST_F(RestoreTest, EveryKeyOfTheStoreComesBackAsItsOwnEntry) {
  json copy = {{"__proto__", "kept"}, {"constructor", "too"}, {"qm-saved-at", "9"}, {"line", "a\u2028b</script>"}};
  json o = as_object(run(*local_restore_script(copy), Page{}));
  EXPECT_EQ(o["__proto__"], "kept");
  EXPECT_EQ(o["constructor"], "too");
  EXPECT_EQ(o["line"], "a\u2028b</script>");
}

TEST_F(RestoreTest, AStoreThatCannotBeWrittenGivesNoScript) {
  // These two bytes can't occur in UTF-8, and dump throws on such text by default. The builders
  // must answer with no value instead of letting that out.
  json bad = {{"k", std::string("\xff\xfe")}};
  EXPECT_FALSE(folder_restore_script(bad));
  EXPECT_FALSE(local_restore_script(bad));
}

// ---- prepare_data_folder -------------------------------------------------------------

TEST_F(RestoreTest, ADriveUnderAnotherRootIsFoundAndRecorded) {
  fs::path old_folder = media_ / "OLDSTICK" / "Quillmoor";
  fs::path new_root = media_ / "NEWSTICK";
  write_text(config_ / "data-folder.json", json({{"folder", old_folder.string()}}).dump());
  write_text(config_ / "sources.json", "[\"this pc\"]");
  write_text(new_root / "Quillmoor" / "channels.json", "[\n  \"from the stick\"\n]");
  write_text(new_root / "Quillmoor" / "app-data.json", test::app_data_json(kCopy));
  mounts(mount_line(new_root.string(), "vfat", "/dev/sdc1"));
  AppState app;
  auto script = prepare_data_folder(app, config_, count_pauses());
  // The recorded path gets its full wait even though NEWSTICK is in the mount table from the
  // start.
  EXPECT_EQ(pauses_, 15);
  EXPECT_EQ(read_data_folder_file(config_), new_root / "Quillmoor");
  EXPECT_EQ(app.data_folder.folder, new_root / "Quillmoor");
  EXPECT_TRUE(app.data_folder.usable);
  // The folder's channels.json takes the place of sources.json byte for byte, line breaks
  // included.
  EXPECT_EQ(read_text(config_ / "sources.json"), "[\n  \"from the stick\"\n]");
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, *folder_restore_script(kCopy));
}

TEST_F(RestoreTest, AFolderNowhereGivesTheLocalScript) {
  fs::path gone = media_ / "GONE" / "Quillmoor";
  write_text(config_ / "data-folder.json", json({{"folder", gone.string()}}).dump());
  write_text(config_ / "app-data.json", test::app_data_json(kCopy));
  AppState app;
  auto script = prepare_data_folder(app, config_, count_pauses());
  EXPECT_EQ(app.data_folder.folder, gone);
  EXPECT_FALSE(app.data_folder.usable);
  // The record keeps the missing path, so a later start can still look for it.
  EXPECT_EQ(read_data_folder_file(config_), gone);
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, *local_restore_script(kCopy));
  // Without this computer's copy: no script.
  fs::remove(config_ / "app-data.json");
  AppState again;
  EXPECT_FALSE(prepare_data_folder(again, config_, count_pauses()));
  EXPECT_FALSE(again.data_folder.usable);
}

TEST_F(RestoreTest, AFolderThereWithADamagedCopyGivesNoScriptButItsList) {
  fs::path folder = dir_ / "Data";
  write_text(config_ / "data-folder.json", json({{"folder", folder.string()}}).dump());
  write_text(config_ / "app-data.json", test::app_data_json(kCopy));  // never used while the folder is there
  write_text(folder / "channels.json", "[]");
  for (std::string damaged : {std::string("{\"storage\": {\"a\": 1}}"), std::string("{trunc"), std::string()}) {
    // Written again for each round, because the round before left the folder's [] here.
    write_text(config_ / "sources.json", "[\"mine\"]");
    if (damaged.empty()) fs::remove(folder / "app-data.json");
    else write_text(folder / "app-data.json", damaged);
    // Notices are not part of AppState, so those left by earlier calls are taken off first; told
    // below then holds this round's alone.
    AppState app;
    (void)take_data_notices();
    EXPECT_FALSE(prepare_data_folder(app, config_, count_pauses())) << damaged;
    EXPECT_EQ(read_text(config_ / "sources.json"), "[]") << damaged;
    // A copy there that doesn't read is set aside at once, and the user hears of it.
    json told = take_data_notices();
    // A missing file is no damage, so it gives no notice. The other two rounds must find their
    // exact bytes in the file set aside.
    if (damaged.empty()) {
      EXPECT_EQ(told, json::array());
    } else {
      ASSERT_EQ(told.size(), 1u) << damaged;
      EXPECT_EQ(told[0]["kind"], "setAside");
      EXPECT_EQ(told[0]["file"], (folder / "app-data.json").string());
      EXPECT_EQ(read_text(told[0]["aside"].get<std::string>()), damaged);
      EXPECT_FALSE(fs::exists(folder / "app-data.json"));
    }
    EXPECT_EQ(app.data_folder.folder, folder);
    EXPECT_TRUE(app.data_folder.usable);
  }
  EXPECT_EQ(pauses_, 0);
}

TEST_F(RestoreTest, NothingChosenAndNoCopyGivesNoScript) {
  AppState app;
  EXPECT_FALSE(prepare_data_folder(app, config_, count_pauses()));
  EXPECT_FALSE(app.data_folder.folder);
  // With this computer's copy and no folder: the local script, the state unchanged.
  write_text(config_ / "app-data.json", test::app_data_json(kCopy));
  auto script = prepare_data_folder(app, config_, count_pauses());
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, *local_restore_script(kCopy));
  EXPECT_FALSE(app.data_folder.folder);
  EXPECT_EQ(pauses_, 0);
}

}  // namespace
}  // namespace qm
