/*
 * Checks the wait for a profile folder that another process still has locked, the options the main
 * window is built with, and the reading of look.json. The lock tests fork a real child through
 * LockHolder, because fcntl locks belong to a process and one's own never conflict with a query
 * from the same process. Timed checks use wide margins, such as 10 s against a 20 s limit, so that
 * a slow machine does not fail them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main/look_read.h"
#include "main/setup.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/qm-setup-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code form keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Makes the parent folders as well, and replaces the text of a file that is already there.
void touch(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A child process that holds a write lock on file until it is killed.
struct LockHolder {
  // Stays -1 when the pipe or the fork fails, which release() takes as nothing to kill.
  pid_t pid = -1;
  explicit LockHolder(const fs::path& file) {
    // The child sends one byte through this pipe once it has the lock, so the constructor does not
    // return before the file is really held.
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      int fd = ::open(file.c_str(), O_RDWR);
      struct flock l {};
      // Start and length stay zero from the initialiser, and a length of zero reaches to the end
      // of the file however it grows, so even an empty file can be locked.
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      // F_SETLK fails at once instead of waiting. _exit skips the destructors and exit handlers
      // copied from the test process, which would otherwise run in the child too.
      if (fd < 0 || ::fcntl(fd, F_SETLK, &l) != 0) ::_exit(1);
      char c = 'k';
      (void)::write(ready[1], &c, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    // The read also ends if the child exits early: the parent has closed its own write end, so the
    // pipe then reports end of file.
    char c;
    (void)::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  // Waiting for the killed child matters: once it is reaped its descriptors are closed and the
  // lock is gone, so the caller can check for a free profile straight away.
  void release() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      // Makes a second call harmless, as when the destructor runs after an explicit release.
      pid = -1;
    }
  }
  ~LockHolder() { release(); }
};

}  // namespace

TEST(ProfileWait, BusyOnlyWhileAnotherProcessHoldsALockInside) {
  TempDir tmp;
  fs::path profile = tmp.path / "webview";
  // First run: no profile folder at all.
  EXPECT_FALSE(qm::profile_busy(profile));
  auto t0 = std::chrono::steady_clock::now();
  qm::wait_for_profile_unlock(profile, 150ms, 20s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // a wait would run to 20 s

  // Not every locked file counts: cookies.sqlite does not, nor does the -shm file under cache,
  // though the one under storage does.
  struct Case {
    const char* file;
    bool counts;
  } cases[] = {
      {"storage/localstorage.sqlite3-shm", true},
      {"Default/Local Storage/leveldb/LOCK", true},
      {"lockfile", true},
      {"cookies.sqlite", false},
      {"cache/hsts-storage.sqlite-shm", false},
  };
  for (const auto& c : cases) {
    fs::path f = profile / c.file;
    touch(f);
    // The file exists but is not locked, so its presence alone must not make the profile busy.
    EXPECT_FALSE(qm::profile_busy(profile)) << c.file << " free";
    LockHolder holder(f);
    ASSERT_GT(holder.pid, 0);
    EXPECT_EQ(qm::profile_busy(profile), c.counts) << c.file << " held";
    holder.release();
    EXPECT_FALSE(qm::profile_busy(profile)) << c.file << " released";
    // Leaves the profile without this file, so the next row is judged on its own file alone.
    fs::remove(f);
  }
}

TEST(ProfileWait, WaitsUntilReleasedOrGivesUpAtTheLimit) {
  TempDir tmp;
  fs::path profile = tmp.path / "webview";
  fs::path f = profile / "storage" / "db-shm";
  touch(f);
  {
    LockHolder holder(f);
    std::thread release([&] {
      std::this_thread::sleep_for(400ms);
      holder.release();
    });
    auto t0 = std::chrono::steady_clock::now();
    qm::wait_for_profile_unlock(profile, 20ms, 20s);
    auto waited = std::chrono::steady_clock::now() - t0;
    release.join();
    // The clock starts after the release thread does, so the wait can measure slightly under 400
    // ms; 50 ms of slack covers that.
    EXPECT_GE(waited, 350ms);
    EXPECT_LT(waited, 10s);
  }
  // Declared after tmp and so destroyed before it: the child is killed before the folder is
  // removed.
  LockHolder stuck(f);
  auto t0 = std::chrono::steady_clock::now();
  qm::wait_for_profile_unlock(profile, 20ms, 300ms);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 10s);
}

TEST(MainWindow, BuiltHiddenFramelessCentredWithScriptsInOrder) {
  auto o = qm::main_window_options(std::string("controller()"), std::string("restore()"));
  EXPECT_EQ(o.label, "main");
  EXPECT_EQ(o.page, "index.html");
  EXPECT_EQ(o.title, "Quillmoor");
  EXPECT_EQ(std::pair(o.width, o.height), std::pair(1280, 820));
  EXPECT_EQ(std::pair(o.min_width, o.min_height), std::pair(720, 480));
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.decorated);
  EXPECT_TRUE(o.centered);
  EXPECT_TRUE(o.dark_theme);
  EXPECT_FALSE(o.transparent);
  EXPECT_EQ(std::tuple(o.background.r, o.background.g, o.background.b, o.background.a),
            std::tuple(18, 17, 16, 255));
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(o.init_scripts.size(), 2u);
  EXPECT_EQ(o.init_scripts[0].source, "controller()");
  EXPECT_TRUE(o.init_scripts[0].all_frames);
  EXPECT_EQ(o.init_scripts[1].source, "restore()");
  EXPECT_FALSE(o.init_scripts[1].all_frames);

  auto bare = qm::main_window_options(std::nullopt, std::string("restore()"));
  ASSERT_EQ(bare.init_scripts.size(), 1u);
  // The restore script now sits at index 0 but still runs in the top frame only: the flag goes
  // with the script, not with its position.
  EXPECT_FALSE(bare.init_scripts[0].all_frames);
  EXPECT_TRUE(qm::main_window_options(std::nullopt, std::nullopt).init_scripts.empty());
}

TEST(LookFile, AcrylicOnlyForTheJsonValueTrue) {
  TempDir tmp;
  fs::path look = tmp.path / "look.json";
  struct Case {
    const char* text;  // nullptr: no file
    bool acrylic;
  } cases[] = {
      {nullptr, false},
      {"{\"acrylic\":true}", true},
      {"{\"acrylic\":false}", false},
      {"{\"acrylic\":\"true\"}", false},
      {"{\"acrylic\":1}", false},
      {"{}", false},
      {"[true]", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Removing a file that isn't there is no error, so this also works for the first row, and the
    // nullptr row really has no file.
    fs::remove(look);
    if (c.text) touch(look, c.text);
    EXPECT_EQ(qm::look_acrylic_in(qm::read_look_at(look)), c.acrylic) << (c.text ? c.text : "(no file)");
  }
  // No path and unreadable text both give an empty object, so callers can look up keys without a
  // separate failure case.
  EXPECT_EQ(qm::read_look_at(std::nullopt), qm::json::object());
  touch(look, "not json");
  EXPECT_EQ(qm::read_look_at(look), qm::json::object());
}
