// The install and uninstall workers with test-made payloads in temporary homes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/desktop_entry.h"
#include "platform/processes.h"
#include "setup/installer.h"
#include "setup_env.h"

// RunningCopy hands this to posix_spawn, so the child gets the test's own environment.
extern char** environ;

using namespace qm::setup;
using namespace qm::setup::testing;
namespace fs = std::filesystem;

namespace {

// Collects the workers' progress events in the order they arrive.
struct Recorder {
  std::vector<Event> events;
  Progress progress() {
    // The callback holds a pointer to this Recorder, which must therefore outlive the worker's
    // call. A temporary, as in Recorder().progress(), is enough within one call, because it lives
    // until the end of the full expression.
    return [this](const std::string& s, double d) { events.push_back({s, d}); };
  }
  // Shortens the events to step and state, where 0 and 1 stand for themselves and x for anything
  // between, and merges equal neighbours. Copy events at 0, 0.3, 0.7 and 1 become copy:0, copy:x,
  // copy:1, so the expected lists don't depend on the number of blocks.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (out.empty() || out.back() != e.step + ":" + (e.done == 0 ? "0" : e.done == 1 ? "1" : "x"))
        out.push_back(e.step + ":" + (e.done == 0 ? "0" : e.done == 1 ? "1" : "x"));
    return out;
  }
};

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the zeroed struct gives 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A copy of sleep running from path: a process whose executable is that file.
struct RunningCopy {
  explicit RunningCopy(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms(0755));
    std::string p = path.string();
    // The copied sleep runs for at most 300 seconds, so a child that somehow stays behind ends by
    // itself.
    char arg0[] = "quillmoor", arg1[] = "300";
    char* argv[] = {arg0, arg1, nullptr};
    // A constructor can't use the ASSERT macros, which return from the function, so a failed spawn
    // is recorded and the code goes on. The wait below is limited to 2000 times 10 ms, or 20
    // seconds.
    EXPECT_EQ(posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ), 0);
    // Until exec has happened the process still runs the test's own file.
    for (int i = 0; i < 2000 && qm::platform::processes_running_file(path).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~RunningCopy() { stop(); }
  // May be called more than once: the pid goes back to 0, and the destructor then does nothing.
  // The guard matters, since kill with pid 0 would signal the test's whole process group. waitpid
  // collects the dead child so that no zombie remains.
  void stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
  }
  pid_t pid = 0;
};

std::string entry_for(const fs::path& program) {
  qm::platform::DesktopEntry e;
  e.name = "Quillmoor";
  e.program = program;
  return *qm::platform::desktop_entry_text(e);
}

}  // namespace

TEST(InstallWorker, InstallsIntoMissingParentsWithEntriesAndRecord) {
  TempHome h;
  TestPayload t(4000);
  // Neither parent exists yet, and one has a space in its name, which tests the paths written into
  // the entries and the record too.
  fs::path dir = h.root / "a" / "b c" / "Quillmoor";
  Recorder r;
  ASSERT_EQ(install_worker({dir.string(), true, true}, t.payload, h.places, r.progress()), std::nullopt);

  EXPECT_EQ(read(dir / "quillmoor"), t.exe);
  EXPECT_EQ(mode_of(dir / "quillmoor"), 0755u);
  EXPECT_EQ(read(dir / "quillmoor.png"), t.icon);
  EXPECT_EQ(mode_of(dir / "quillmoor.png"), 0644u);
  // The uninstaller is a copy of the running setup program, which TempHome replaces with a small
  // text file.
  EXPECT_EQ(read(dir / "uninstall-quillmoor"), read(*h.places.self_exe));
  EXPECT_EQ(mode_of(dir / "uninstall-quillmoor"), 0755u);
  for (const char* left : {"quillmoor.new", "quillmoor.png.new", "uninstall-quillmoor.tmp"})
    EXPECT_FALSE(fs::exists(dir / left)) << left;

  fs::path menu = *h.places.data_home / "applications" / "com.quillmoor.app.desktop";
  fs::path desk = *h.places.desktop / "com.quillmoor.app.desktop";
  // The menu and the desktop get the same entry under the same file name, so one set of checks
  // covers both.
  for (const auto& e : {menu, desk}) {
    ASSERT_TRUE(fs::exists(e)) << e;
    EXPECT_EQ(mode_of(e), 0755u);
    EXPECT_TRUE(shortcut_points_into(e, dir));
    std::string text = read(e);
    for (std::string line : {"Type=Application\n", "Name=Quillmoor\n", "Comment=Follow your favourite YouTube creators\n",
                             "Terminal=false\n", "StartupWMClass=Quillmoor\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find("Path=" + dir.string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("Icon=" + (dir / "quillmoor.png").string() + "\n"), std::string::npos);
  }

  // The ordered JSON type keeps the keys as they stand in the file; the plain one would sort them
  // and hide a change of order.
  auto rec = nlohmann::ordered_json::parse(read(*uninstall_record_path(h.places)));
  std::vector<std::string> keys;
  for (auto& [k, v] : rec.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                                            "InstallLocation", "UninstallString", "NoModify", "NoRepair",
                                            "EstimatedSize"}));
  EXPECT_EQ(rec["DisplayName"], "Quillmoor");
  EXPECT_EQ(rec["DisplayVersion"], "1.0.0");
  EXPECT_EQ(rec["InstallLocation"], dir.string());
  EXPECT_EQ(rec["DisplayIcon"], (dir / "quillmoor.png").string());
  // The uninstaller's path is quoted in the command, because this folder has a space in its name.
  EXPECT_EQ(rec["UninstallString"], "\"" + (dir / "uninstall-quillmoor").string() + "\" --uninstall");
  EXPECT_EQ(rec["NoModify"], 1);
  EXPECT_EQ(rec["NoRepair"], 1);
  // The size counts the executable, the icon and the uninstaller copy: 4022 + 14 + 29 = 4065
  // bytes, which is 3 whole KiB.
  EXPECT_EQ(rec["EstimatedSize"], (t.exe.size() + t.icon.size() + read(*h.places.self_exe).size()) / 1024);

  // Reads the new record back by the route a later run of the setup program takes.
  auto copy = installed_copy(h.places);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->dir, dir.string());
  EXPECT_EQ(copy->version, "1.0.0");
}

TEST(InstallWorker, FilesInAFolderBesideTheExecutableComeAndGoWithIt) {
  TempHome h;
  TestPayload t;
  // A member the app loads from its own folder beside it, such as the web-process extension.
  PayloadFile side = t.payload.files.back();
  side.name = "quillmoor-web-extensions/side.so";
  t.payload.files.push_back(side);
  fs::path dir = h.root / "Quillmoor";
  Recorder r;
  ASSERT_EQ(install_worker({dir.string(), false, false}, t.payload, h.places, r.progress()), std::nullopt);
  EXPECT_EQ(read(dir / "quillmoor-web-extensions" / "side.so"), t.icon);
  EXPECT_FALSE(fs::exists(dir / "quillmoor-web-extensions" / "side.so.new"));
  // Uninstalling gets the same payload as installing, with the added file still in its list. The
  // subfolder has to go as well, not just the file in it.
  ASSERT_EQ(uninstall_worker(dir, false, t.payload, h.places, r.progress()), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "quillmoor-web-extensions"));
  EXPECT_FALSE(fs::exists(dir / "quillmoor"));
}

TEST(InstallWorker, ProgressStepsInOrderWithTheCopyRisingToExactlyOne) {
  TempHome h;
  // With its script header the executable has 3145873 bytes, just over six blocks of 512 KiB. That
  // makes at least seven copy events after the one at 0, so the lower bound of 1 + 6 below holds.
  TestPayload t(3 * 1024 * 1024 + 123);  // several inflate blocks
  Recorder r;
  ASSERT_EQ(install_worker({(h.root / "Q").string(), false, false}, t.payload, h.places, r.progress()), std::nullopt);
  EXPECT_EQ(r.steps(), (std::vector<std::string>{"copy:0", "copy:x", "copy:1", "shortcuts:0", "shortcuts:1",
                                                 "register:0", "register:1"}));
  double last = 0;
  int copies = 0;
  for (const auto& e : r.events) {
    if (e.step != "copy") continue;
    ++copies;
    // Equal values are allowed; going backwards is not.
    EXPECT_GE(e.done, last);
    last = e.done;
  }
  EXPECT_GE(copies, 1 + 6);  // 0, then one per block of at most 512 KiB
  // The comparison is exact on purpose: the last copy event must be 1.0 itself and not a sum of
  // fractions that comes close to it.
  EXPECT_EQ(last, 1.0);
}

TEST(InstallWorker, LeftOverNewFileIsReplacedNotFollowed) {
  TempHome h;
  TestPayload t;
  fs::path dir = h.root / "Q";
  write(h.root / "victim", "keep me");
  fs::create_directories(dir);
  // Simply opening quillmoor.new for writing would follow this link and overwrite the file behind
  // it, so the leftover has to be removed first.
  fs::create_symlink(h.root / "victim", dir / "quillmoor.new");
  ASSERT_EQ(install_worker({dir.string(), false, false}, t.payload, h.places, Recorder().progress()), std::nullopt);
  EXPECT_EQ(read(h.root / "victim"), "keep me");
  EXPECT_EQ(read(dir / "quillmoor"), t.exe);
  // symlink_status looks at the link itself and not at the file it leads to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "quillmoor.new")));
}

TEST(InstallWorker, BadMembersKeepTheOldExecutableAndLeaveNoNewFile) {
  // A gzip member ends with four bytes of checksum and four of length, so the sixth byte from the
  // end lies in the checksum: the data inflates whole and the checksum alone is wrong. The size
  // texts are off by one in each direction, which must be noticed both for too little and for too
  // much data. A second member is valid gzip in itself, but here it must count as an error.
  struct Case {
    std::string what;
    std::function<void(TestPayload&)> spoil;
  } cases[] = {
      {"damaged data", [](TestPayload& t) { t.exe_gz[t.exe_gz.size() / 2] ^= 0x55; }},
      {"bad checksum", [](TestPayload& t) { t.exe_gz[t.exe_gz.size() - 6] ^= 0x01; }},
      {"cut short", [](TestPayload& t) { t.exe_gz.resize(t.exe_gz.size() / 2); }},
      {"size text one more", [](TestPayload& t) { t.exe_size_text = std::to_string(t.exe.size() + 1); }},
      {"size text one less", [](TestPayload& t) { t.exe_size_text = std::to_string(t.exe.size() - 1); }},
      {"second member", [](TestPayload& t) { t.exe_gz += gzip("more"); }},
      {"not gzip", [](TestPayload& t) { t.exe_gz = "plain bytes, no member"; }},
  };
  for (const auto& c : cases) {
    TempHome h;
    TestPayload t(200000);
    c.spoil(t);
    // The spoiling changed the strings that the payload points into, so the list must be built
    // again before it is used.
    t.rebuild();
    fs::path dir = h.root / "Q";
    // The old executable stands for an earlier installation, which a failed update must leave in
    // place.
    write(dir / "quillmoor", "old executable");
    Recorder r;
    auto err = install_worker({dir.string(), true, true}, t.payload, h.places, r.progress());
    ASSERT_TRUE(err.has_value()) << c.what;
    // rfind from position 0 tests for the beginning of the text. The reason after the colon is
    // left open, as it differs from case to case.
    EXPECT_EQ(err->rfind("Couldn't copy Quillmoor into " + dir.string() + ": ", 0), 0u) << *err;
    EXPECT_EQ(read(dir / "quillmoor"), "old executable") << c.what;
    EXPECT_FALSE(fs::exists(dir / "quillmoor.new")) << c.what;
    // The work stopped there: no uninstaller, no entries, no record.
    EXPECT_FALSE(fs::exists(dir / "uninstall-quillmoor")) << c.what;
    EXPECT_FALSE(fs::exists(*uninstall_record_path(h.places))) << c.what;
  }
}

TEST(InstallWorker, BadFolderIsRefusedBeforeAnythingIsMade) {
  TempHome h;
  TestPayload t;
  // The three kinds of bad folder are a relative one, one with a line break that would reach the
  // desktop entry, and an empty one. All of them must be refused before the first progress event.
  for (std::string dir : {std::string("relative/Quillmoor"), (h.root / "a\nExec=/bin/evil").string(), std::string("")}) {
    Recorder r;
    auto err = install_worker({dir, true, true}, t.payload, h.places, r.progress());
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->rfind("Couldn't make the folder " + dir + ": ", 0), 0u) << *err;
    EXPECT_TRUE(r.events.empty());
  }
  // The menu entry and the record both belong under the data home, so its absence shows that
  // neither was begun. The relative folder would have appeared in the working directory.
  EXPECT_FALSE(fs::exists(*h.places.data_home));
  EXPECT_FALSE(fs::exists("relative"));
  // A folder that cannot be made: a file stands where a parent should be.
  write(h.root / "file", "x");
  // This path is well formed and passes the text rules, so here the failure comes from making the
  // folder, and the message must begin the same way.
  auto err = install_worker({(h.root / "file" / "Q").string(), true, true}, t.payload, h.places, Recorder().progress());
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->rfind("Couldn't make the folder " + (h.root / "file" / "Q").string() + ": ", 0), 0u) << *err;
}

// Installing again with both switches off takes back the entries that lead into this folder. The
// menu entry goes, while the desktop entry, rewritten to name another copy, must stay as it is.
TEST(InstallWorker, SwitchesOffRemoveOnlyEntriesPointingIn) {
  TempHome h;
  TestPayload t;
  fs::path dir = h.root / "Q";
  ASSERT_EQ(install_worker({dir.string(), true, true}, t.payload, h.places, Recorder().progress()), std::nullopt);
  fs::path menu = *h.places.data_home / "applications" / "com.quillmoor.app.desktop";
  fs::path desk = *h.places.desktop / "com.quillmoor.app.desktop";
  // The desktop entry now belongs to another copy elsewhere.
  write(desk, entry_for("/elsewhere/Quillmoor/quillmoor"));
  Recorder r;
  ASSERT_EQ(install_worker({dir.string(), false, false}, t.payload, h.places, r.progress()), std::nullopt);
  EXPECT_FALSE(fs::exists(menu));
  EXPECT_TRUE(fs::exists(desk));
  EXPECT_EQ(qm::platform::desktop_entry_program(desk), "/elsewhere/Quillmoor/quillmoor");
}

TEST(InstallWorker, DesktopThatIsTheHomeGetsNoEntry) {
  TempHome h;
  TestPayload t;
  // In the XDG user folders, a desktop set to the home itself means that there is none. The
  // install must still succeed, without putting an entry among the user's files.
  h.places.desktop = h.places.home;
  fs::path dir = h.root / "Q";
  ASSERT_EQ(install_worker({dir.string(), true, true}, t.payload, h.places, Recorder().progress()), std::nullopt);
  EXPECT_FALSE(fs::exists(*h.places.home / "com.quillmoor.app.desktop"));
  // A desktop folder that doesn't exist is treated the same way: it is not created, and the
  // install doesn't fail because of it.
  h.places.desktop = h.root / "no-such-desktop";
  ASSERT_EQ(install_worker({dir.string(), true, true}, t.payload, h.places, Recorder().progress()), std::nullopt);
  EXPECT_FALSE(fs::exists(h.root / "no-such-desktop"));
}

TEST(InstallWorker, RunningCopyFailsBeforeAnyChangeOrEvent) {
  TempHome h;
  TestPayload t;
  fs::path dir = h.root / "Q";
  // The constructor also creates the folder and puts the copied program in it, so those exist
  // before either worker starts.
  RunningCopy running(dir / "quillmoor");
  std::string before = read(dir / "quillmoor");
  ASSERT_TRUE(app_is_running(dir / "quillmoor"));
  Recorder r;
  // Both workers answer with the bare word RUNNING instead of a sentence, so that a caller can
  // tell this case from other failures. The check has to come before the first event and the first
  // change on disk.
  EXPECT_EQ(install_worker({dir.string(), true, true}, t.payload, h.places, r.progress()), "RUNNING");
  EXPECT_EQ(uninstall_worker(dir, true, t.payload, h.places, r.progress()), "RUNNING");
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(read(dir / "quillmoor"), before);
  EXPECT_FALSE(fs::exists(dir / "uninstall-quillmoor"));
  EXPECT_FALSE(fs::exists(*h.places.data_home));
  // Stopping also waits for the child, so the process is gone when the next line asks.
  running.stop();
  EXPECT_FALSE(app_is_running(dir / "quillmoor"));
  // A copy of the same program elsewhere is another file.
  RunningCopy other(h.root / "other" / "quillmoor");
  EXPECT_FALSE(app_is_running(dir / "quillmoor"));
}

// Starts each test from a finished install with both entries, plus user data in the config and
// data homes. A failed ASSERT in SetUp keeps the test body from running on a half-made state.
struct UninstallCase : ::testing::Test {
  TempHome h;
  TestPayload t;
  fs::path dir;
  void SetUp() override {
    dir = h.root / "Q";
    ASSERT_EQ(install_worker({dir.string(), true, true}, t.payload, h.places, Recorder().progress()), std::nullopt);
    write(*h.places.config_home / "com.quillmoor.app" / "sources.json", "[]");
    write(*h.places.data_home / "com.quillmoor.app" / "webview" / "x", "y");
  }
};

TEST_F(UninstallCase, KeepsDataUnlessAsked) {
  Recorder r;
  ASSERT_EQ(uninstall_worker(dir, false, t.payload, h.places, r.progress()), std::nullopt);
  EXPECT_EQ(r.steps(), (std::vector<std::string>{"shortcuts:0", "shortcuts:1", "app:0", "app:1", "register:0",
                                                 "register:1"}));
  for (const char* gone : {"quillmoor", "quillmoor.png", "quillmoor.new"}) EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  // The uninstaller copy and the folder wait for the exit.
  EXPECT_TRUE(fs::exists(dir / "uninstall-quillmoor"));
  EXPECT_FALSE(fs::exists(*h.places.data_home / "applications" / "com.quillmoor.app.desktop"));
  EXPECT_FALSE(fs::exists(*h.places.desktop / "com.quillmoor.app.desktop"));
  EXPECT_FALSE(fs::exists(*h.places.data_home / "com.quillmoor.setup"));
  EXPECT_TRUE(fs::exists(*h.places.config_home / "com.quillmoor.app" / "sources.json"));
  EXPECT_TRUE(fs::exists(*h.places.data_home / "com.quillmoor.app" / "webview" / "x"));
  EXPECT_FALSE(installed_copy(h.places).has_value());
  // Stands for the step after the exit. Nothing but the uninstaller copy is left in the folder, so
  // the folder goes with it.
  remove_leftovers(dir);
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(UninstallCase, RemovesDataWhenAskedWithoutFollowingLinks) {
  write(h.root / "victim" / "precious", "keep");
  // The real folder has to go first, since a link can't be created where something already stands.
  fs::remove_all(*h.places.data_home / "com.quillmoor.app");
  fs::create_directory_symlink(h.root / "victim", *h.places.data_home / "com.quillmoor.app");
  Recorder r;
  // With the data switch on, the worker must remove the link itself and leave what lies behind it.
  // The data step comes last, after the app and its record are gone.
  ASSERT_EQ(uninstall_worker(dir, true, t.payload, h.places, r.progress()), std::nullopt);
  EXPECT_EQ(r.steps().back(), "data:1");
  EXPECT_EQ(r.steps()[r.steps().size() - 2], "data:0");
  EXPECT_FALSE(fs::exists(*h.places.config_home / "com.quillmoor.app"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(*h.places.data_home / "com.quillmoor.app")));
  EXPECT_EQ(read(h.root / "victim" / "precious"), "keep");
}

TEST_F(UninstallCase, UsersFileKeepsTheFolderAndForeignEntrySurvives) {
  write(dir / "notes.txt", "mine");
  fs::path desk = *h.places.desktop / "com.quillmoor.app.desktop";
  write(desk, entry_for("/elsewhere/quillmoor"));
  ASSERT_EQ(uninstall_worker(dir, false, t.payload, h.places, Recorder().progress()), std::nullopt);
  EXPECT_TRUE(fs::exists(desk));
  // The uninstaller copy is removed, but the folder still holds the user's notes and so has to
  // stay. Only an empty folder may be removed.
  remove_leftovers(dir);
  EXPECT_FALSE(fs::exists(dir / "uninstall-quillmoor"));
  EXPECT_EQ(read(dir / "notes.txt"), "mine");
}

TEST(UninstallFolder, RegisteredCopyElseTheProgramsOwnFolder) {
  TempHome h;
  TestPayload t;
  // The program's own folder holds no installed copy (no app, no uninstaller beside it).
  EXPECT_FALSE(uninstall_folder(h.places).has_value());
  fs::path dir = h.root / "Q";
  // This install writes a record, which now decides the folder although the setup program itself
  // runs from elsewhere.
  ASSERT_EQ(install_worker({dir.string(), false, false}, t.payload, h.places, Recorder().progress()), std::nullopt);
  EXPECT_EQ(uninstall_folder(h.places), dir);
  // Without a record and without a path of its own, the program has nothing to go by, even though
  // the installed files are still on disk.
  h.places.self_exe.reset();
  fs::remove(*uninstall_record_path(h.places));
  EXPECT_FALSE(uninstall_folder(h.places).has_value());
}

TEST(UninstallFolder, WithoutEntryOnlyTheAppInTheOwnFolderGoes) {
  TempHome h;
  TestPayload t;
  fs::path own = h.places.self_exe->parent_path();
  write(own / "quillmoor", "an app beside the setup");
  // A folder with a program of that name but no uninstaller copy beside it is no installation.
  EXPECT_FALSE(uninstall_folder(h.places).has_value());
  // The worker checks the folder itself and doesn't rely on its caller having asked
  // uninstall_folder first.
  EXPECT_EQ(uninstall_worker(own, false, t.payload, h.places, Recorder().progress()),
            "Couldn't find where Quillmoor is installed");
  EXPECT_EQ(read(own / "quillmoor"), "an app beside the setup");
  // The uninstaller copy run from the folder it was installed to, its record gone.
  h.places.self_exe = own / "uninstall-quillmoor";
  write(*h.places.self_exe, "the uninstaller copy");
  fs::path desk = *h.places.desktop / "com.quillmoor.app.desktop";
  fs::path menu = *h.places.data_home / "applications" / "com.quillmoor.app.desktop";
  // One entry leads into this folder and the other to a different copy, so just the first may go.
  write(desk, entry_for(own / "quillmoor"));
  write(menu, entry_for("/opt/Quillmoor/quillmoor"));
  ASSERT_EQ(uninstall_worker(*uninstall_folder(h.places), false, t.payload, h.places, Recorder().progress()),
            std::nullopt);
  EXPECT_FALSE(fs::exists(own / "quillmoor"));
  EXPECT_FALSE(fs::exists(desk));
  EXPECT_TRUE(fs::exists(menu));
  // The setup program lies in the same folder but is not part of the installation. It must survive
  // both the worker and remove_leftovers, and it keeps the folder from being removed.
  EXPECT_TRUE(fs::exists(own / "quillmoor_setup"));
  remove_leftovers(own);
  EXPECT_FALSE(fs::exists(*h.places.self_exe));
  EXPECT_TRUE(fs::exists(own / "quillmoor_setup"));
}

// A record whose InstallLocation was changed to the home folder (or above it), with
// files of the user's there under the app's names: nothing of the user's is touched.
TEST(UninstallFolder, ATamperedRecordNeverReachesTheHomeFoldersOwnFiles) {
  TestPayload t;
  for (int where = 0; where < 3; ++where) {
    TempHome h;
    fs::path dir = h.root / "Q";
    ASSERT_EQ(install_worker({dir.string(), true, true}, t.payload, h.places, Recorder().progress()), std::nullopt);
    const fs::path home = *h.places.home;
    // The three targets are the home, the folder above it and the home written with a trailing
    // dot. The last is the same folder under another spelling, so comparing the plain text would
    // miss it.
    const fs::path target = where == 0 ? home : where == 1 ? h.root : home / ".";
    // These are names that uninstalling removes from an installation's folder, so a wrong target
    // would cost the user these files.
    for (const char* name : {"quillmoor", "uninstall-quillmoor", "quillmoor.png", "quillmoor.new"})
      write(home / name, std::string("the user's ") + name);
    fs::path record = *uninstall_record_path(h.places);
    auto j = nlohmann::json::parse(read(record));
    j["InstallLocation"] = target.string();
    write(record, j.dump());
    EXPECT_FALSE(installed_copy(h.places).has_value()) << target;
    // The check is also made on the folder directly, because it must hold without the record being
    // involved.
    EXPECT_FALSE(holds_installed_copy(target, h.places)) << target;
    // The setup program started from elsewhere finds nothing it may work on.
    EXPECT_FALSE(uninstall_folder(h.places).has_value()) << target;
    Recorder r;
    EXPECT_EQ(uninstall_worker(target, false, t.payload, h.places, r.progress()),
              "Couldn't find where Quillmoor is installed");
    // The refusal has to come before any work is reported or done.
    EXPECT_TRUE(r.events.empty());
    for (const char* name : {"quillmoor", "uninstall-quillmoor", "quillmoor.png", "quillmoor.new"})
      EXPECT_EQ(read(home / name), std::string("the user's ") + name) << target << " " << name;
    // Run as the installed uninstaller copy, it works on its own folder instead.
    h.places.self_exe = dir / "uninstall-quillmoor";
    EXPECT_EQ(uninstall_folder(h.places), dir);
    ASSERT_EQ(uninstall_worker(dir, false, t.payload, h.places, Recorder().progress()), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "quillmoor"));
    for (const char* name : {"quillmoor", "uninstall-quillmoor", "quillmoor.png", "quillmoor.new"})
      EXPECT_EQ(read(home / name), std::string("the user's ") + name) << name;
  }
}

TEST(InstallWorker, RunningAsTheUninstallerCopyLeavesItAsItIs) {
  TempHome h;
  TestPayload t;
  fs::path dir = h.root / "Q";
  ASSERT_EQ(install_worker({dir.string(), false, false}, t.payload, h.places, Recorder().progress()), std::nullopt);
  h.places.self_exe = dir / "uninstall-quillmoor";
  // The text differs from what the first install put there, so any rewrite of the file would show
  // in the last check.
  write(dir / "uninstall-quillmoor", "the running uninstaller");
  // Source and target of the uninstaller copy are now the same file. Copying it onto itself could
  // damage the running program, so the step must leave it alone while the install still succeeds.
  ASSERT_EQ(install_worker({dir.string(), false, false}, t.payload, h.places, Recorder().progress()), std::nullopt);
  EXPECT_EQ(read(dir / "uninstall-quillmoor"), "the running uninstaller");
}
