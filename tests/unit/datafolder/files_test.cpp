/*
 * Tests the functions that read and write the data folder's files, mostly as tables of inputs with
 * the outcome expected for each. They cover the exact text written, what counts as readable, the
 * stamp guard on saves, and how damaged files are set aside or mended. The last tests cover
 * waiting for a folder, with a pause callback that counts instead of sleeping and a mount table
 * that plugs the drive in part-way.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "datafolder/files.h"
#include "env.h"
#include "platform/volumes.h"

namespace qm {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class FilesTest : public test::DataFolderTest {};

// The text is compared byte for byte, so a change of indentation, key order or escaping shows up
// here.
TEST_F(FilesTest, AppDataTextIsByteExactPrettyJson) {
  // A mix of what is kept and what is dropped. The number, boolean, null and object go because
  // only strings are stored, and pip-state, mini-pos and systemLight go although they are strings.
  // The rest is sorted by byte value, which puts "B" before the lower-case keys.
  json storage = {{"settings", "{\"a\":1}"},        {"title", "Caf\u00e9 \u2192 \u65e5\u672c \"q\" \\ \x01"},
                  {"count", 3},                      {"flag", true},
                  {"nothing", nullptr},              {"obj", json::object()},
                  {"pip-state", "{}"},               {"mini-pos", "[1,2]"},
                  {"systemLight", "true"},           {"qm-saved-at", "1700000000123"},
                  {"B", "upper first"}};
  std::string expected =
      "{\n"
      "  \"about\": \"Quillmoor's data: your settings, playlists, download list and so on (the channels you follow "
      "are in channels.json). Choose this folder in Settings \xe2\x86\x92 Your data on any PC to use it there.\",\n"
      "  \"saved\": 1700000000999,\n"
      "  \"storage\": {\n"
      "    \"B\": \"upper first\",\n"
      "    \"qm-saved-at\": \"1700000000123\",\n"
      "    \"settings\": \"{\\\"a\\\":1}\",\n"
      "    \"title\": \"Caf\xc3\xa9 \xe2\x86\x92 \xe6\x97\xa5\xe6\x9c\xac \\\"q\\\" \\\\ \\u0001\"\n"
      "  },\n"
      "  \"version\": 1\n"
      "}";
  EXPECT_EQ(app_data_text(storage, 1700000000999ull), expected);
  EXPECT_NE(app_data_text(json::object(), 0).find("  \"storage\": {},\n"), std::string::npos);
}

TEST_F(FilesTest, WriteAppDataWritesTheFileAndItReadsBack) {
  fs::path folder = dir_ / "data";
  fs::create_directories(folder);
  // Only "library" can come back: "n" is not a string and "pip-state" is one of the keys left out.
  json storage = {{"library", "{\"lists\":[]}"}, {"n", 5}, {"pip-state", "x"}};
  ASSERT_EQ(write_app_data(folder, storage), std::nullopt);
  auto back = read_app_data(folder);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (json{{"library", "{\"lists\":[]}"}}));
  json doc = json::parse(read_text(folder / "app-data.json"));
  EXPECT_EQ(doc["version"], 1);
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The save time is taken from the clock, so the test allows a window: not later than now and at
  // most 60000 ms earlier.
  EXPECT_LE(doc["saved"].get<std::int64_t>(), now);
  EXPECT_GT(doc["saved"].get<std::int64_t>(), now - 60000);
}

TEST_F(FilesTest, WriteAppDataIntoAMissingFolderNamesFolderAndError) {
  fs::path folder = dir_ / "not-there";
  // The writer does not make the folder. A drive that has gone therefore gives an error, instead
  // of a new directory quietly taking its place.
  auto err = write_app_data(folder, json::object());
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "Couldn't save your data in " + folder.string() + ": No such file or directory");
}

TEST_F(FilesTest, ReadAppDataShapes) {
  // A store reads only if "storage" is an object whose values are all strings. One other value,
  // even beside good ones, rejects the whole copy, while odd values in the fields around it, such
  // as a saved time of -4, do no harm.
  struct Case {
    const char* text;
    bool reads;
  } cases[] = {
      {R"({"storage":{"a":"1","b":""}})", true},
      {R"({"storage":{}})", true},
      {R"({"about":1,"saved":-4,"version":"x","storage":{"a":"1"}})", true},
      {R"({"storage":{"a":1}})", false},
      {R"({"storage":{"a":"1","b":null}})", false},
      {R"({"storage":{"a":{"b":"c"}}})", false},
      {R"({"storage":{"a":true}})", false},
      {R"({"storage":[]})", false},
      {R"({"storage":"x"})", false},
      {R"({})", false},
      {R"([])", false},
      {"not json", false},
      {"", false},
  };
  fs::path folder = dir_ / "f";
  for (const auto& c : cases) {
    write_text(folder / "app-data.json", c.text);
    EXPECT_EQ(read_app_data(folder).has_value(), c.reads) << c.text;
  }
  fs::remove(folder / "app-data.json");
  EXPECT_FALSE(read_app_data(folder));
}

TEST_F(FilesTest, StampReader) {
  // A stamp is an optional single plus sign followed by digits and nothing else, within 64
  // unsigned bits. 18446744073709551615 is the largest that fits; one more is refused and does not
  // wrap round to 0, which would pass for an unstamped copy.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"+5", 5},
      {"5", 5},
      {"0", 0},
      {"1700000000123", 1700000000123ull},
      {"18446744073709551615", UINT64_MAX},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"++5", std::nullopt},
      {"1.5", std::nullopt},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_stamp(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(FilesTest, GuardWithBaseZeroKeepsAStampedCopy) {
  // A save is refused only when its base is 0 and the copy has a stamp above 0. "+7" reads as 7
  // and is protected; "0", "-5" and "12a" are either zero or not stamps, so the copy is replaced.
  // With base 5 the write goes ahead whatever the copy says.
  struct Case {
    std::optional<std::string> target_stamp;  // none: no stamp key; "<nofile>": no file at all
    std::uint64_t base;
    bool written;
  } cases[] = {
      {"1700000000000", 0, false}, {"+7", 0, false},   {"0", 0, true},   {"", 0, true},
      {"+", 0, true},              {"-5", 0, true},    {"12a", 0, true}, {std::nullopt, 0, true},
      {"<nofile>", 0, true},       {"1700000000000", 5, true},          {"0", 5, true},
      {std::nullopt, 5, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path folder = dir_ / ("g" + std::to_string(n++));
    fs::create_directories(folder);
    // An empty optional is not equal to the marker either, so the case without a stamp still gets
    // a file, just one without the key.
    if (c.target_stamp != std::string("<nofile>")) {
      json st = {{"old", "yes"}};
      if (c.target_stamp) st["qm-saved-at"] = *c.target_stamp;
      write_text(folder / "app-data.json", test::app_data_json(st));
    }
    // The new store has no stamp, so the check for a newer copy has nothing to compare and the
    // base alone decides.
    json fresh = {{"new", "yes"}};
    SaveOutcome out = save_app_data_to(folder, fresh, c.base);
    std::string label = c.target_stamp.value_or("<none>") + " base " + std::to_string(c.base);
    EXPECT_EQ(out.written, c.written) << label;
    EXPECT_FALSE(out.error) << label;
    auto now = read_app_data(folder);
    ASSERT_TRUE(now) << label;
    EXPECT_EQ(now->contains("new"), c.written) << label;
  }
}

TEST_F(FilesTest, AnOlderSaveArrivingLateDoesNotReplaceANewerOne) {
  fs::path folder = dir_ / "race";
  fs::create_directories(folder);
  EXPECT_TRUE(save_app_data_to(folder, {{"qm-saved-at", "200"}, {"v", "new"}}, 100).written);
  // Both saves started from 100, but 150 is older than the saved 200, so the content stays. The
  // answer is still true: the flag tells a guarded refusal from an accepted save, not whether the
  // bytes changed.
  SaveOutcome late = save_app_data_to(folder, {{"qm-saved-at", "150"}, {"v", "old"}}, 100);
  EXPECT_TRUE(late.written);
  EXPECT_EQ((*read_app_data(folder))["v"], "new");
  EXPECT_TRUE(save_app_data_to(folder, {{"qm-saved-at", "201"}, {"v", "newer"}}, 200).written);
  EXPECT_EQ((*read_app_data(folder))["v"], "newer");
}

TEST_F(FilesTest, ConcurrentSavesOfOneTargetLeaveTheNewestWhole) {
  fs::path folder = dir_ / "many";
  fs::create_directories(folder);
  std::vector<std::thread> ts;
  // Eight saves race for one file in whatever order the threads run. Base 1 gets each past the
  // guard, so only the stamps decide, and the highest, 1008, must win even if it is written first.
  for (int i = 1; i <= 8; ++i)
    ts.emplace_back([&, i] {
      // The letter goes with the stamp, so stamp 1008 must come with 200000 times 'i', which is
      // 'a' + 8. A file mixed from two writers would break that match or not parse at all.
      json st = {{"qm-saved-at", std::to_string(1000 + i)}, {"big", std::string(200000, static_cast<char>('a' + i))}};
      save_app_data_to(folder, st, 1);
    });
  for (auto& t : ts) t.join();
  auto back = read_app_data(folder);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["qm-saved-at"], "1008");
  EXPECT_EQ((*back)["big"], std::string(200000, 'i'));
}

TEST_F(FilesTest, ADamagedCopyIsKeptAsideBeforeItIsReplaced) {
  fs::path folder = dir_ / "damaged";
  // The closing brace is missing, so the copy cannot be parsed and has no stamp to protect it.
  // Base 0 may therefore replace it, but the user's text must survive next to it.
  write_text(folder / "app-data.json", "{\"storage\": {\"a\": 1}");
  ASSERT_FALSE(save_app_data_to(folder, {{"a", "2"}}, 0).error);
  EXPECT_EQ((*read_app_data(folder))["a"], "2");
  int aside = 0;
  for (auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    // Only the start of the name is matched, since the ending is chosen when the file is set
    // aside.
    if (name.rfind("app-data.json.bad-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_text(e.path()), "{\"storage\": {\"a\": 1}");
    }
  }
  EXPECT_EQ(aside, 1);
}

// Text no JSON reader takes (a lone surrogate escape, bytes that are not UTF-8) is read
// as U+FFFD; the rest of the copy comes back, and the user is told once.
TEST_F(FilesTest, WhatCannotBeReadIsReplacedAndTheRestKept) {
  struct Case {
    std::string in, out;
    bool changed;
  } cases[] = {
      {R"({"a":"x\ud800y"})", R"({"a":"x\uFFFDy"})", true},
      {R"({"a":"\udc00"})", R"({"a":"\uFFFD"})", true},
      {R"({"a":"\ud800\u0041"})", R"({"a":"\uFFFD\u0041"})", true},
      {R"({"a":"\ud800"})", R"({"a":"\uFFFD"})", true},
      {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})", false},
      {R"({"a":"\\ud800"})", R"({"a":"\\ud800"})", false},  // an escaped backslash, then text
      {"{\"a\":\"caf\xe9\"}", "{\"a\":\"caf\xef\xbf\xbd\"}", true},
      {R"({"a":"plain \n"})", R"({"a":"plain \n"})", false},
  };
  for (const auto& c : cases) {
    bool changed = false;
    EXPECT_EQ(mend_json_text(c.in, &changed), c.out) << c.in;
    EXPECT_EQ(changed, c.changed) << c.in;
  }
  (void)take_data_notices();
  // Pending notices were thrown away first, so the exact list compared below can hold nothing but
  // this file.
  fs::path folder = dir_ / "lone";
  write_text(folder / "app-data.json",
             R"({"about":"x","saved":1,"storage":{"library":"{\"lists\":[]}","note":"bad \ud800 here","settings":"{}"},"version":1})");
  auto storage = read_app_data(folder);
  ASSERT_TRUE(storage);
  EXPECT_EQ((*storage)["note"], "bad \xef\xbf\xbd here");
  EXPECT_EQ((*storage)["library"], "{\"lists\":[]}");
  EXPECT_EQ((*storage)["settings"], "{}");
  EXPECT_EQ(take_data_notices(), json::array({{{"file", (folder / "app-data.json").string()}, {"kind", "mended"}}}));
  EXPECT_EQ(take_data_notices(), json::array()) << "told once";
  // The next write replaces it without setting anything aside.
  ASSERT_FALSE(write_app_data(folder, *storage));
  // A mended copy counts as readable, so the write has no reason to keep the old file under
  // another name.
  for (auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename().string().find(".bad-"), std::string::npos);
  EXPECT_EQ((*read_app_data(folder))["note"], "bad \xef\xbf\xbd here");
}

TEST_F(FilesTest, TheNextWriteRemovesAKilledWritesTemporaryFile) {
  fs::path folder = dir_ / "stale";
  // The leftovers differ in one respect each. The first has this file's name and a hexadecimal
  // middle part, so it is removed; "notours" is not hexadecimal, and the third belongs to
  // channels.json, so both must stay.
  write_text(folder / ".app-data.json.1f2e3d.tmp", "half");
  write_text(folder / ".app-data.json.notours.tmp", "someone else's");
  write_text(folder / ".channels.json.abc.tmp", "another file's");
  ASSERT_FALSE(write_app_data(folder, json::object()));
  EXPECT_FALSE(fs::exists(folder / ".app-data.json.1f2e3d.tmp"));
  EXPECT_TRUE(fs::exists(folder / ".app-data.json.notours.tmp"));
  EXPECT_TRUE(fs::exists(folder / ".channels.json.abc.tmp"));
}

TEST_F(FilesTest, CopyChannelsToSources) {
  // The file has to parse as an array, but what its elements are is not checked, so [1, "two"] is
  // copied too. In the other cases the list already on this computer must stay as it is.
  struct Case {
    std::optional<std::string> channels;
    bool copied;
  } cases[] = {
      {"[]", true},
      {"[\n  {\"id\": \"yt:x\"}\n]", true},
      {"[1, \"two\"]", true},
      {"{}", false},
      {"not json", false},
      {"", false},
      {std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path folder = dir_ / ("c" + std::to_string(n));
    fs::path app = dir_ / ("app" + std::to_string(n++));
    fs::create_directories(folder);
    if (c.channels) write_text(folder / "channels.json", *c.channels);
    write_text(app / "sources.json", "[\"mine\"]");
    copy_channels_to_sources(folder, app);
    EXPECT_EQ(read_text(app / "sources.json"), c.copied ? *c.channels : "[\"mine\"]") << c.channels.value_or("<none>");
  }
  // The application data folder is made when missing.
  fs::path folder = dir_ / "c0";
  // c0 is the folder of the first case, so the list it holds is "[]".
  copy_channels_to_sources(folder, dir_ / "fresh" / "app");
  EXPECT_EQ(read_text(dir_ / "fresh" / "app" / "sources.json"), "[]");
}

TEST_F(FilesTest, DataFolderFileShapes) {
  // A folder is accepted only as a non-empty string inside an object. A relative path comes back
  // as written, without being resolved or refused.
  struct Case {
    const char* text;
    std::optional<std::string> folder;
  } cases[] = {
      {R"({"about":"x","folder":"/media/me/USB/Quillmoor"})", "/media/me/USB/Quillmoor"},
      {R"({"folder":"relative/one"})", "relative/one"},
      {R"({"folder":""})", std::nullopt},
      {R"({"folder":5})", std::nullopt},
      {R"({"folder":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["/x"])", std::nullopt},
      {R"("/x")", std::nullopt},
      {"{broken", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text(config_ / "data-folder.json", c.text);
    auto got = read_data_folder_file(config_);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.folder) << c.text;
  }
  fs::remove(config_ / "data-folder.json");
  EXPECT_FALSE(read_data_folder_file(config_));
}

TEST_F(FilesTest, WriteDataFolderFile) {
  fs::path app = dir_ / "deep" / "config";
  // The parent folders do not exist yet, so this also shows that the writer makes them.
  ASSERT_FALSE(write_data_folder_file(app, fs::path("/media/me/Stick \xe2\x86\x92 Data")));
  EXPECT_EQ(read_text(app / "data-folder.json"),
            "{\n  \"about\": \"Where Quillmoor keeps your data on this PC (Settings \xe2\x86\x92 Your data).\",\n"
            "  \"folder\": \"/media/me/Stick \xe2\x86\x92 Data\"\n}");
  // A path that is not UTF-8 is written as the pages' text of it (the byte 0xFF as
  // U+EFFF) and read back as its own bytes.
  ASSERT_FALSE(write_data_folder_file(app, fs::path("/media/bad\xff")));
  EXPECT_NE(read_text(app / "data-folder.json").find("\"/media/bad\xee\xbf\xbf\""), std::string::npos);
  EXPECT_EQ(read_data_folder_file(app)->string(), "/media/bad\xff");
  // No folder means the file is removed, not written with an empty value.
  ASSERT_FALSE(write_data_folder_file(app, std::nullopt));
  EXPECT_FALSE(fs::exists(app / "data-folder.json"));
  EXPECT_FALSE(write_data_folder_file(app, std::nullopt)) << "already gone counts as removed";
  // A damaged file is kept aside, both when replaced and when forgotten.
  write_text(app / "data-folder.json", "{oops");
  ASSERT_FALSE(write_data_folder_file(app, fs::path("/x")));
  write_text(app / "data-folder.json", "{oops again");
  ASSERT_FALSE(write_data_folder_file(app, std::nullopt));
  int aside = 0;
  // Each comparison adds 0 or 1. The two damaged files are set aside moments apart, so a count of
  // 2 also shows that the second did not overwrite the first.
  for (auto& e : fs::directory_iterator(app)) aside += e.path().filename().string().rfind("data-folder.json.bad-", 0) == 0;
  EXPECT_EQ(aside, 2);
  EXPECT_FALSE(fs::exists(app / "data-folder.json"));
}

TEST_F(FilesTest, WaitForFolderLooksSixteenTimes) {
  // Sixteen looks with 15 pauses of 200 ms between them make about three seconds at most. A folder
  // that appears in pause 15 is seen by the last look; one due in pause 16 never appears, because
  // the wait has already given up.
  struct Case {
    int appears_after_pauses;  // -1: never
    bool found;
    int pauses;
  } cases[] = {{0, true, 0}, {12, true, 12}, {15, true, 15}, {16, false, 15}, {-1, false, 15}};
  int n = 0;
  for (const auto& c : cases) {
    fs::path folder = dir_ / ("w" + std::to_string(n++));
    if (c.appears_after_pauses == 0) fs::create_directories(folder);
    int pauses = 0;
    // Stands in for the sleep: it checks the length asked for and makes the folder during the
    // chosen pause, so the test takes no real time.
    bool found = wait_for_folder(folder, [&](std::chrono::milliseconds ms) {
      EXPECT_EQ(ms.count(), 200);
      ++pauses;
      if (pauses == c.appears_after_pauses) fs::create_directories(folder);
    });
    EXPECT_EQ(found, c.found) << "appears after " << c.appears_after_pauses;
    EXPECT_EQ(pauses, c.pauses) << "appears after " << c.appears_after_pauses;
  }
}

TEST_F(FilesTest, AFolderOnRemovableMediaIsThereOnlyWhileItsRootIsMounted) {
  fs::path folder = media_ / "STICK" / "Quillmoor";
  // The directory exists on disk from here to the end, so the mount table alone decides the
  // answers below.
  fs::create_directories(folder);
  int pauses = 0;
  EXPECT_FALSE(wait_for_folder(folder, [&](auto) { ++pauses; }));
  EXPECT_EQ(pauses, 15);
  // The drive comes up on the 13th look.
  pauses = 0;
  // The mount line is added during pause 12, so look 13 finds the drive and no further pause
  // follows.
  EXPECT_TRUE(wait_for_folder(folder, [&](auto) {
    if (++pauses == 12) mounts(test::mount_line((media_ / "STICK").string(), "vfat", "/dev/sdc1"));
  }));
  EXPECT_EQ(pauses, 12);
  // An empty mount-point folder is not the drive.
  mounts("");
  EXPECT_FALSE(platform::folder_present(media_ / "STICK"));
}

}  // namespace
}  // namespace qm
