/*
 * Sends the data-folder commands through a Dispatcher the way a page would, then checks both the
 * answer and the files left on disk. A call becomes an Invocation whose respond callback fulfils a
 * promise, and the test waits on the matching future. The folder in use is kept in two places,
 * data-folder.json under config_ and the AppState in memory, and tests set one or both depending
 * on which of them the command goes by. The state and the dispatcher outlive a single test, so
 * SetUp resets the state's fields while the base fixture gives fresh folders, a mount table and an
 * environment.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <memory>

#include "datafolder/commands.h"
#include "datafolder/restore.h"
#include "env.h"
#include "platform/volumes.h"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::write_text;

// What respond delivered: ok tells success from failure, and value is the result or the error. The
// value keeps the order its keys were added in, which is why some tests compare its dump as exact
// text.
struct Answer {
  bool ok = false;
  ojson value;
};

class CommandsTest : public test::DataFolderTest {
 protected:
  // The base goes first because it sets config_, which sources_path is built from. The managed
  // state is created once per process, so later tests get the same object and would see the
  // previous test's folder if data_folder were not replaced here.
  void SetUp() override {
    DataFolderTest::SetUp();
    if (!app_state_managed()) manage_app_state(std::make_shared<AppState>());
    app().data_folder = DataFolder{};
    app().sources_path = config_ / "sources.json";
    // The commands are registered once for the whole suite; later tests reuse the dispatcher.
    if (!d_) {
      d_ = std::make_unique<Dispatcher>();
      register_datafolder_commands(*d_);
    }
  }
  static AppState& app() { return app_state(); }

  // Runs one command and waits for its answer, so a test reads as a plain sequence of steps
  // whichever thread the answer comes from. Omitted args become an empty object, which is how the
  // missing-key cases are made.
  Answer call(const std::string& name, json args = json::object()) {
    // A promise can be moved but not copied; holding it by shared pointer lets the callback be
    // copied and keeps the promise alive for as long as the callback exists.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Invocation inv;
    inv.command = name;
    inv.args = std::move(args);
    inv.window = "main";
    inv.respond = [promise](bool ok, ojson value) { promise->set_value(Answer{ok, std::move(value)}); };
    EXPECT_TRUE(d_->dispatch(std::move(inv)));
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }
  // The sentence of a failed call ("<ok>" when it did not fail).
  std::string failure(const std::string& name, json args = json::object()) {
    Answer a = call(name, std::move(args));
    if (a.ok) return "<ok>";
    // Errors come in two shapes. An object carries the sentence in "message"; anything else is
    // dumped as JSON, so a plain string comes back with its quotes and escapes, as the expected
    // text in ArgumentsAreChecked shows.
    if (a.value.is_object()) {
      // Indexing a missing key of a mutable JSON object adds a null, so this holds both when
      // "existing" is absent and when it is null.
      EXPECT_TRUE(a.value["existing"].is_null());
      return a.value["message"].get<std::string>();
    }
    return a.value.dump();
  }
  // Dumping and parsing again turns the ordered value into a plain json, which compares equal to a
  // literal whatever the key order. Asking for the status also uses up the pending notices, so a
  // second call can give a different answer.
  json status() { return json::parse(call("data_folder_status").value.dump()); }

  // Static because GoogleTest builds a new fixture object for each test.
  static std::unique_ptr<Dispatcher> d_;
};
std::unique_ptr<Dispatcher> CommandsTest::d_;

// A store as a page would send it: string values only, a library holding three lists, and a stamp
// above zero. The stamp makes a saved copy count as stamped, so a later save with base 0 is turned
// down; the three lists are what the peek test counts as playlists.
const json kStore = {{"settings", "{\"theme\":\"dark\"}"}, {"library", "{\"lists\":[{},{},{}]}"}, {"qm-saved-at", "1700000000000"}};

TEST_F(CommandsTest, StatusAndClear) {
  EXPECT_EQ(status(), (json{{"folder", nullptr}, {"found", false}}));
  // The same answer as text, which pins the key order that the comparison above ignores.
  EXPECT_EQ(call("data_folder_status").value.dump(), "{\"folder\":null,\"found\":false}");
  write_text(config_ / "data-folder.json", json({{"folder", "/x"}}).dump());
  // The file names /x while the state names another folder, so the checks after the clear show
  // that both were forgotten, not just one of them.
  set_data_folder_state(app(), DataFolder{fs::path("/media/bad\xff"), false});
  // The folder's bytes that are not UTF-8 travel escaped, as every path a page gets.
  EXPECT_EQ(status(), (json{{"folder", "/media/bad\xee\xbf\xbf"}, {"found", false}}));
  Answer cleared = call("clear_data_folder");
  EXPECT_TRUE(cleared.ok);
  EXPECT_TRUE(cleared.value.is_null());
  EXPECT_FALSE(fs::exists(config_ / "data-folder.json"));
  EXPECT_EQ(status(), (json{{"folder", nullptr}, {"found", false}}));
  EXPECT_TRUE(call("clear_data_folder").ok) << "nothing to forget is fine";
  // data-folder.json that cannot be removed: a folder in its place.
  fs::create_directories(config_ / "data-folder.json" / "inside");
  // The folder in its place has something inside, so a plain remove cannot delete it. What follows
  // the prefix is the system's own error, so the prefix alone is compared.
  std::string msg = failure("clear_data_folder");
  EXPECT_EQ(msg.rfind("Couldn't forget the folder: ", 0), 0u) << msg;
}

TEST_F(CommandsTest, CommandsThatNeedTheAppDataFolderFailWithoutIt) {
  ::unsetenv("XDG_CONFIG_HOME");
  // The value is copied into a string before HOME is unset, since the pointer from getenv need not
  // stay valid after that. XDG_CONFIG_HOME needs no restoring because the fixture's SetUp sets it
  // for the next test.
  const char* home = std::getenv("HOME");
  std::string saved_home = home ? home : "";
  ::unsetenv("HOME");
  // With neither variable set there is no place for the application data folder, and these three
  // commands stop with the same short sentence.
  EXPECT_EQ(failure("clear_data_folder"), "unknown path");
  EXPECT_EQ(failure("recover_data"), "unknown path");
  EXPECT_EQ(failure("set_data_folder", {{"folder", (dir_ / "x").string()}, {"take", false}}), "unknown path");
  // save_app_data goes on to the data folder; with none it answers true.
  Answer saved = call("save_app_data", {{"storage", kStore}});
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.value, true);
  // HOME belongs to the whole process and the fixture does not set it, so it has to be put back
  // here for later tests.
  if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(CommandsTest, ArgumentsAreChecked) {
  // The whole text is compared once. This error is a bare JSON string, so its dump has outer
  // quotes, and the quotes around the offending value appear escaped.
  EXPECT_EQ(failure("save_app_data", {{"storage", "text"}}),
            "\"invalid args `storage` for command `save_app_data`: invalid type: string \\\"text\\\", expected a map\"");
  EXPECT_NE(failure("save_app_data", json::object()).find("missing required key storage"), std::string::npos);
  // A base is compared with stamps, which are unsigned, so -1 is refused instead of wrapping round
  // to a huge number.
  EXPECT_NE(failure("save_app_data", {{"storage", json::object()}, {"base", -1}}).find("`base`"), std::string::npos);
  // "take" has no default: leaving it out is an error, while "storage" may be left out or null but
  // must be a map when it is given.
  EXPECT_NE(failure("set_data_folder", {{"folder", "/x"}}).find("missing required key take"), std::string::npos);
  EXPECT_NE(failure("set_data_folder", {{"folder", "/x"}, {"take", false}, {"storage", 3}}).find("expected a map"),
            std::string::npos);
  EXPECT_NE(failure("peek_data_folder", {{"folder", 1}}).find("`folder`"), std::string::npos);
}

TEST_F(CommandsTest, SaveWithoutADataFolderWritesThisComputersCopy) {
  // There is no copy yet to protect, so this writes whatever the base is.
  Answer a = call("save_app_data", {{"storage", kStore}, {"base", 5}});
  EXPECT_EQ(a.value, true);
  EXPECT_EQ(*read_app_data(config_), kStore);
  // A blank store (base absent) does not replace the stamped copy, and says so.
  Answer blank = call("save_app_data", {{"storage", {{"settings", "{}"}, {"qm-saved-at", "1700000000001"}}}});
  EXPECT_EQ(blank.value, false);
  EXPECT_EQ(*read_app_data(config_), kStore);
  EXPECT_EQ(call("save_app_data", {{"storage", kStore}, {"base", nullptr}}).value, false) << "null base counts as 0";
}

// With a folder in use, a save writes the folder's copy and this computer's copy, and the answer
// speaks for the folder's.
TEST_F(CommandsTest, SaveIntoTheDataFolder) {
  fs::path folder = dir_ / "Data";
  fs::create_directories(folder);
  set_data_folder_state(app(), DataFolder{folder, true});
  EXPECT_EQ(call("save_app_data", {{"storage", kStore}}).value, true);
  EXPECT_EQ(*read_app_data(folder), kStore);
  EXPECT_EQ(*read_app_data(config_), kStore);
  json newer = kStore;
  newer["qm-saved-at"] = "1700000000500";
  // The folder now holds stamp 1700000000000, so a missing base, taken as 0, is refused even
  // though the new store is newer. The next call names the stamp it started from and gets through.
  EXPECT_EQ(call("save_app_data", {{"storage", newer}}).value, false) << "base 0 on a stamped copy";
  EXPECT_EQ(*read_app_data(folder), kStore);
  EXPECT_EQ(call("save_app_data", {{"storage", newer}, {"base", 1700000000000ull}}).value, true);
  EXPECT_EQ(*read_app_data(folder), newer);
  // The copy that counts is the folder's: this computer's stamped copy does not make it false.
  fs::path fresh = dir_ / "Fresh";
  fs::create_directories(fresh);
  // By now config_ holds a stamped copy, so a base 0 save judged by it would answer false. The
  // fresh folder has no copy, hence true.
  set_data_folder_state(app(), DataFolder{fresh, true});
  EXPECT_EQ(call("save_app_data", {{"storage", kStore}}).value, true);
}

TEST_F(CommandsTest, SaveAfterTheDriveWasUnplugged) {
  fs::path root = media_ / "STICK";
  fs::path folder = root / "Quillmoor";
  fs::create_directories(folder);
  // The folder lies under the test's removable-media parent, where a directory counts as present
  // only while its drive is in the mount table. Without this line the first save would already
  // find the drive gone.
  mounts(test::mount_line(root.string(), "vfat", "/dev/sdc1"));
  set_data_folder_state(app(), DataFolder{folder, true});
  EXPECT_EQ(call("save_app_data", {{"storage", kStore}}).value, true);
  mounts("");  // unplugged; the empty mount-point folder stays behind
  // The failing save also marks the folder as not found in the state, which the status below
  // shows. That is why the error is given once and later saves fall back to this computer's copy.
  EXPECT_EQ(failure("save_app_data", {{"storage", kStore}, {"base", 9}}), "Your data folder isn't there any more.");
  EXPECT_EQ(status(), (json{{"folder", folder.string()}, {"found", false}}));
  // Later saves keep this computer's copy and do not fail.
  json newer = kStore;
  newer["qm-saved-at"] = "1800000000000";
  // The base is above zero and the stamp is newer than the saved one, so this computer's copy is
  // replaced and the answer is now about that copy.
  EXPECT_EQ(call("save_app_data", {{"storage", newer}, {"base", 1700000000000ull}}).value, true);
  EXPECT_EQ(*read_app_data(config_), newer);
  EXPECT_EQ(call("save_app_data", {{"storage", newer}}).value, false) << "base 0: this computer's copy is stamped";
  // A write that fails inside the folder names the folder and the error.
  fs::path ro = "/sys/kernel";
  // /sys/kernel exists, so the folder passes as present, but sysfs lets nobody create a file
  // there, not even root. Base 1 keeps the stamp guard out of the way so that the write itself is
  // tried.
  set_data_folder_state(app(), DataFolder{ro, true});
  EXPECT_EQ(failure("save_app_data", {{"storage", kStore}, {"base", 1}}),
            "Couldn't save your data in /sys/kernel: Permission denied");
}

// The status tells the notices once: what had to be replaced or set aside to read a copy.
TEST_F(CommandsTest, StatusTellsWhatHadToBeMendedOnce) {
  (void)take_data_notices();
  write_text(config_ / "app-data.json", R"({"about":"x","saved":1,"storage":{"a":"\udfff","b":"kept"},"version":1})");
  Answer got = call("recover_data");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["storage"]["b"], "kept");
  EXPECT_EQ(status(), (json{{"folder", nullptr},
                            {"found", false},
                            {"notices", json::array({{{"file", (config_ / "app-data.json").string()}, {"kind", "mended"}}})}}));
  // Once told, the "notices" key is gone altogether instead of being an empty array.
  EXPECT_EQ(status(), (json{{"folder", nullptr}, {"found", false}}));
}

// A data folder on a drive with no room left: the message says so, not that it went away.
TEST_F(CommandsTest, AFullDriveSaysTheDriveIsFull) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  fs::path folder = dir_ / "Full";
  fs::create_directories(folder);
  if (::system(("mount -t tmpfs -o size=64k qm-full '" + folder.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs here";
  // Unmounts on every way out of the test, including a failed assertion. It runs before TearDown,
  // which could not delete a directory that is still a mount point.
  struct Unmount {
    fs::path at;
    ~Unmount() { (void)::system(("umount '" + at.string() + "'").c_str()); }
  } unmount{folder};
  // 200 KiB go into a 64 KiB file system, so the write stops when the space runs out and the
  // shortened filler stays. write_text does not report the failure, which is what is wanted here.
  write_text(folder / "filler", std::string(200 * 1024, 'x'));  // as much as fits
  set_data_folder_state(app(), DataFolder{folder, true});
  json big = kStore;
  // 100 KiB of padding is more than the whole file system holds, so the save could not fit even if
  // the filler left a few blocks free.
  big["pad"] = std::string(100 * 1024, 'p');
  EXPECT_EQ(failure("save_app_data", {{"storage", big}, {"base", 1}}),
            "Couldn't save your data in " + folder.string() + ": the drive is full");
  // A failed write alone must not mark the folder as gone: here found stays true, unlike after the
  // unplugged drive.
  EXPECT_EQ(status(), (json{{"folder", folder.string()}, {"found", true}})) << "the folder is still there";
}

// "Use it": the folder is named before anything of it is copied here, so a kill at any
// later moment leaves a start that finishes the job from the folder. The kill is made to
// land between the two writes: the take-over is held right after the folder is named.
TEST_F(CommandsTest, TakingAFoldersDataNamesTheFolderFirst) {
  fs::path folder = dir_ / "Theirs";
  write_text(folder / "channels.json", "[\"theirs\"]");
  write_text(config_ / "sources.json", "[\"mine\"]");
  fs::path marker = dir_ / "held";
  // A process of its own is needed because the test kills it half-way through the take-over. The
  // child gets its own AppState and calls set_data_folder directly: after a fork only the calling
  // thread exists in the child.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("QM_TEST_HOLD", ("take-over:" + marker.string()).c_str(), 1);
    AppState own;
    set_data_folder(own, folder.string(), true, std::nullopt);
    ::_exit(3);  // never reached: the hold keeps it there
  }
  // Polls for the marker file for up to 6000 x 10 ms, about a minute. It appears once the child
  // has reached the hold.
  for (int i = 0; i < 6000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  // Noted before the kill and asserted after the child has been reaped, so a failed assertion
  // leaves no process behind.
  bool held = fs::exists(marker);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(held) << "the take-over was never reached";
  // These two checks pin the order of the writes: data-folder.json already names the new folder
  // while sources.json still has the old list. The other way round, a kill in between would leave
  // the taken list here with no record of its folder.
  EXPECT_EQ(read_data_folder_file(config_), folder) << "named before the list was copied";
  EXPECT_EQ(read_text(config_ / "sources.json"), "[\"mine\"]") << "killed before the list was copied";
  // The next start finishes it from the folder.
  AppState next;
  (void)prepare_data_folder(next, config_, [](std::chrono::milliseconds) {});
  // The new start knew only config_, so it found the folder through data-folder.json and copied
  // the list from there. The pause callback does nothing, which keeps any waiting from costing
  // real time.
  EXPECT_EQ(read_text(config_ / "sources.json"), "[\"theirs\"]");
  EXPECT_EQ(next.data_folder.folder, folder);
}

TEST_F(CommandsTest, SetDataFolderMovesTheDataIn) {
  write_text(config_ / "sources.json", "[\n  {\"id\": \"yt:a\"}\n]");
  // The previous folder is named only in the file; the state has none after SetUp. The two files
  // of Old still end up in the trash, so the command goes by data-folder.json when it looks for
  // the folder to clear.
  write_text(config_ / "data-folder.json", json({{"folder", (dir_ / "Old").string()}}).dump());
  write_text(dir_ / "Old" / "channels.json", "[1]");
  write_text(dir_ / "Old" / "app-data.json", test::app_data_json(kStore));
  // Neither New nor deeper exists, so the command has to make the whole path.
  fs::path folder = dir_ / "New" / "deeper";
  Answer a = call("set_data_folder", {{"folder", folder.string()}, {"take", false}, {"storage", kStore}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(a.value.is_null());
  // The list arrives byte for byte, line breaks included, so it is copied as text and not written
  // out again from parsed JSON.
  EXPECT_EQ(read_text(folder / "channels.json"), "[\n  {\"id\": \"yt:a\"}\n]");
  EXPECT_EQ(*read_app_data(folder), kStore);
  EXPECT_EQ(read_data_folder_file(config_), folder);
  EXPECT_EQ(status(), (json{{"folder", folder.string()}, {"found", true}}));
  // The old folder's two files went to the trash.
  EXPECT_FALSE(fs::exists(dir_ / "Old" / "channels.json"));
  EXPECT_FALSE(fs::exists(dir_ / "Old" / "app-data.json"));
  auto bin = trashed();
  EXPECT_EQ(bin, (std::vector<std::string>{"app-data.json", "channels.json"}));
}

TEST_F(CommandsTest, SetDataFolderWithoutAListOrStoreWritesEmptyOnes) {
  fs::path folder = dir_ / "Empty";
  // config_ has no sources.json here and a null storage counts as none. Both files are still
  // written, so the folder has a readable list and store from the start.
  ASSERT_TRUE(call("set_data_folder", {{"folder", folder.string()}, {"take", false}, {"storage", nullptr}}).ok);
  EXPECT_EQ(read_text(folder / "channels.json"), "[]");
  EXPECT_EQ(*read_app_data(folder), json::object());
}

TEST_F(CommandsTest, TheSameFolderReachedAnotherWayIsNotRecycled) {
  fs::path real = dir_ / "Real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, dir_ / "Link");
  // One directory under two spellings in each pair: with a trailing slash, through a link, and
  // from the link back to the real path. Comparing the path text would take them for different
  // folders.
  struct Case {
    fs::path old_folder, new_folder;
  } cases[] = {{real, real.string() + "/"}, {real, dir_ / "Link"}, {dir_ / "Link", real}};
  for (const auto& c : cases) {
    write_text(config_ / "data-folder.json", json({{"folder", c.old_folder.string()}}).dump());
    ASSERT_TRUE(call("set_data_folder", {{"folder", c.new_folder.string()}, {"take", false}, {"storage", kStore}}).ok);
    // If the two spellings were taken for two folders, clearing the old one would put the files
    // just written into the trash.
    EXPECT_TRUE(fs::exists(real / "channels.json")) << c.new_folder;
    EXPECT_TRUE(fs::exists(real / "app-data.json")) << c.new_folder;
  }
  EXPECT_TRUE(trashed().empty());
}

TEST_F(CommandsTest, TakingAFoldersDataLeavesBothFoldersAlone) {
  fs::path old_folder = dir_ / "Old", folder = dir_ / "Theirs";
  write_text(old_folder / "channels.json", "[1]");
  write_text(old_folder / "app-data.json", test::app_data_json(kStore));
  write_text(config_ / "data-folder.json", json({{"folder", old_folder.string()}}).dump());
  write_text(folder / "channels.json", "[\"theirs\"]");
  write_text(folder / "app-data.json", test::app_data_json({{"x", "theirs"}}));
  write_text(config_ / "sources.json", "[\"mine\"]");
  // With take set, data flows the other way: the folder's list replaces this computer's, and the
  // folder's own files stay as they were. The previous folder is not emptied either, unlike in a
  // move, since its data was not carried over.
  ASSERT_TRUE(call("set_data_folder", {{"folder", folder.string()}, {"take", true}}).ok);
  EXPECT_EQ(read_text(config_ / "sources.json"), "[\"theirs\"]");
  EXPECT_EQ(*read_app_data(folder), (json{{"x", "theirs"}}));
  EXPECT_TRUE(fs::exists(old_folder / "channels.json"));
  EXPECT_TRUE(trashed().empty());
  EXPECT_EQ(status(), (json{{"folder", folder.string()}, {"found", true}}));
}

TEST_F(CommandsTest, SetDataFolderOnAReadOnlyMedium) {
  fs::path before = dir_ / "Before";
  fs::create_directories(before);
  // The state and the file both name Before, so the loop can check after each failure that neither
  // of them has changed.
  set_data_folder_state(app(), DataFolder{before, true});
  write_text(config_ / "data-folder.json", json({{"folder", before.string()}}).dump());
  // Three places to fail: the folder cannot be made, the folder exists but takes no files, and a
  // parent in the path is a plain file. The second gives the channels sentence although a store
  // was sent too, so the list is written before the store.
  struct Case {
    std::string folder, message;
  } cases[] = {
      {"/sys/qm-new-folder", "Couldn't make the folder /sys/qm-new-folder: Operation not permitted"},
      {"/sys/kernel", "Couldn't save your channels there: Permission denied"},
      {(dir_ / "afile" / "sub").string(), "Couldn't make the folder " + (dir_ / "afile" / "sub").string() + ": Not a directory"},
  };
  // This has to exist before the loop: making afile/sub then fails with "Not a directory" instead
  // of succeeding.
  write_text(dir_ / "afile", "x");
  for (const auto& c : cases) {
    EXPECT_EQ(failure("set_data_folder", {{"folder", c.folder}, {"take", false}, {"storage", kStore}}), c.message);
    EXPECT_EQ(status(), (json{{"folder", before.string()}, {"found", true}}));
    EXPECT_EQ(read_data_folder_file(config_), before);
  }
  // The data folder's store cannot be written (its place is taken by a folder).
  fs::path blocked = dir_ / "Blocked";
  // The folder standing at app-data.json has contents, so a file cannot be renamed over it. No
  // storage is passed below, yet the error is about the data, because an empty store is written in
  // that case.
  fs::create_directories(blocked / "app-data.json" / "x");
  std::string msg = failure("set_data_folder", {{"folder", blocked.string()}, {"take", false}});
  EXPECT_EQ(msg.rfind("Couldn't save your data in " + blocked.string() + ": ", 0), 0u) << msg;
  // data-folder.json cannot be written.
  fs::remove(config_ / "data-folder.json");
  // Now the folder's own files can be written and remembering the folder is what fails. The state
  // still names Before afterwards, so it must not switch until data-folder.json has been written.
  fs::create_directories(config_ / "data-folder.json" / "x");
  msg = failure("set_data_folder", {{"folder", (dir_ / "Fine").string()}, {"take", false}});
  EXPECT_EQ(msg.rfind("Couldn't remember the folder: ", 0), 0u) << msg;
  EXPECT_EQ(status(), (json{{"folder", before.string()}, {"found", true}}));
}

TEST_F(CommandsTest, PeekKnowsTheFolderInUseReachedThroughALink) {
  fs::path folder = dir_ / "InUse";
  write_text(folder / "channels.json", "[]");
  fs::create_directory_symlink(folder, dir_ / "link-to-it");
  set_data_folder_state(app(), DataFolder{folder, true});
  EXPECT_EQ(call("peek_data_folder", {{"folder", (dir_ / "link-to-it").string()}}).value["inUse"], true);
  EXPECT_EQ(call("peek_data_folder", {{"folder", (folder.string() + "/")}}).value["inUse"], true);
  fs::create_directories(dir_ / "Other");
  // When the folder is not the one in use, the "inUse" key is left out instead of being false.
  EXPECT_FALSE(call("peek_data_folder", {{"folder", (dir_ / "Other").string()}}).value.contains("inUse"));
  // Same path, but marked as not found: a folder that is not reachable does not count as in use.
  set_data_folder_state(app(), DataFolder{folder, false});
  EXPECT_FALSE(call("peek_data_folder", {{"folder", folder.string()}}).value.contains("inUse")) << "not there: not in use";
}

TEST_F(CommandsTest, PeekDataFolder) {
  fs::path empty = dir_ / "Empty";
  fs::create_directories(empty);
  // The path comes back exactly as it was given, trailing slash included, and the dump pins the
  // key order. An empty folder is not an error; it answers with zeros and a null storage.
  EXPECT_EQ(call("peek_data_folder", {{"folder", empty.string() + "/"}}).value.dump(),
            "{\"folder\":\"" + empty.string() + "/\",\"hasData\":false,\"channels\":0,\"playlists\":0,\"saved\":0,"
            "\"storage\":null}");
  fs::path only_list = dir_ / "List";
  write_text(only_list / "channels.json", "[{}, {}]");
  json p = json::parse(call("peek_data_folder", {{"folder", only_list.string()}}).value.dump());
  EXPECT_EQ(p["hasData"], true);
  EXPECT_EQ(p["channels"], 2);
  fs::path full = dir_ / "Full";
  // Valid JSON that is not an array counts as 0 channels. The playlists come from the three lists
  // in kStore's library, and "saved" from the document's own field, 1700000000123, not from the
  // stamp 1700000000000 inside the store.
  write_text(full / "channels.json", "{\"not\": \"a list\"}");
  write_text(full / "app-data.json", test::app_data_json(kStore, 1700000000123ull));
  p = json::parse(call("peek_data_folder", {{"folder", full.string()}}).value.dump());
  EXPECT_EQ(p, (json{{"folder", full.string()}, {"hasData", true}, {"channels", 0}, {"playlists", 3},
                     {"saved", 1700000000123ull}, {"storage", kStore}}));
  // The library is itself JSON inside a string, so it can be broken while the store around it
  // reads well; then the count is 0 and the storage is still returned. The last case has a number
  // in its place, which makes the whole store unreadable, and -1 marks it.
  struct Case {
    json library;
    int playlists;
  } cases[] = {{"not json", 0}, {"{\"lists\": {}}", 0}, {"[]", 0}, {"{\"lists\": []}", 0}, {5, -1}};
  for (const auto& c : cases) {
    json st = {{"library", c.library}};
    write_text(full / "app-data.json", test::app_data_json(st, 0));
    p = json::parse(call("peek_data_folder", {{"folder", full.string()}}).value.dump());
    if (c.playlists < 0) {
      EXPECT_TRUE(p["storage"].is_null());
    } else {
      EXPECT_EQ(p["playlists"], c.playlists) << c.library;
      EXPECT_EQ(p["storage"], st);
    }
  }
  write_text(full / "app-data.json", "{\"saved\": -3, \"storage\": {}}");
  // A negative time is reported as 0 and does not make the peek fail.
  EXPECT_EQ(json::parse(call("peek_data_folder", {{"folder", full.string()}}).value.dump())["saved"], 0);
}

TEST_F(CommandsTest, RecoverData) {
  write_text(config_ / "app-data.json", test::app_data_json({{"here", "1"}}));
  Answer a = call("recover_data");
  // "keep" lists the same three keys that app_data_text leaves out of a written copy, so they
  // cannot come back from one.
  EXPECT_EQ(a.value.dump(), "{\"keep\":[\"pip-state\",\"mini-pos\",\"systemLight\"],\"storage\":{\"here\":\"1\"}}");
  // A reachable folder with a damaged copy: this computer's copy, its list copied, the folder usable.
  fs::path folder = dir_ / "Data";
  // Well-formed JSON, but 2 is not a string, so the store counts as damaged. The list beside it is
  // fine and is taken on its own, which is why the storage and the sources below come from
  // different places.
  write_text(folder / "app-data.json", "{\"storage\": {\"x\": 2}}");
  write_text(folder / "channels.json", "[\"there\"]");
  write_text(config_ / "data-folder.json", json({{"folder", folder.string()}}).dump());
  a = call("recover_data");
  EXPECT_EQ(a.value["storage"].dump(), "{\"here\":\"1\"}");
  EXPECT_EQ(read_text(config_ / "sources.json"), "[\"there\"]");
  // The damaged copy is set aside at once, and the status tells of it once.
  json told = status();
  ASSERT_EQ(told["notices"].size(), 1u);
  EXPECT_EQ(told["notices"][0]["kind"], "setAside");
  EXPECT_EQ(read_text(told["notices"][0]["aside"].get<std::string>()), "{\"storage\": {\"x\": 2}}");
  EXPECT_EQ(status(), (json{{"folder", folder.string()}, {"found", true}}));
  // With a good copy in the folder again, that copy is preferred to this computer's.
  write_text(folder / "app-data.json", test::app_data_json({{"there", "1"}}));
  EXPECT_EQ(call("recover_data").value["storage"].dump(), "{\"there\":\"1\"}");
  // Nothing anywhere: storage null.
  fs::remove(config_ / "data-folder.json");
  // The folder still holds a good copy, but nothing on disk names it any more. The null below
  // shows that recovery goes by data-folder.json and not by the folder the state remembers.
  fs::remove(config_ / "app-data.json");
  EXPECT_TRUE(call("recover_data").value["storage"].is_null());
}

TEST_F(CommandsTest, RecoverDataWithTheFolderMissingKeepsTheStateAndTriesNoOtherDrive) {
  fs::path folder = media_ / "GONE" / "Q";
  fs::path other = media_ / "OTHER";
  // The same relative path on a mounted drive, with a readable store: a search of other drives
  // would find it and answer with "other".
  write_text(other / "Q" / "app-data.json", test::app_data_json({{"other", "1"}}));
  mounts(test::mount_line(other.string()));
  write_text(config_ / "data-folder.json", json({{"folder", folder.string()}}).dump());
  write_text(config_ / "app-data.json", test::app_data_json({{"here", "1"}}));
  set_data_folder_state(app(), DataFolder{folder, false});
  int pauses = 0;
  // Called directly instead of through the dispatcher so that the test can pass its own pause,
  // which counts and does not sleep. Sixteen looks have 15 pauses between them.
  ojson a = recover_data(app(), [&](auto) { ++pauses; });
  EXPECT_EQ(pauses, 15);
  EXPECT_EQ(a["storage"].dump(), "{\"here\":\"1\"}");
  EXPECT_EQ(status(), (json{{"folder", folder.string()}, {"found", false}}));
  // A missing drive must not cost the user the setting: the file still names the folder, so it can
  // be used again once the drive is back.
  EXPECT_EQ(read_data_folder_file(config_), folder);
}

}  // namespace
}  // namespace qm
