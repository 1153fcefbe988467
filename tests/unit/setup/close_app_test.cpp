// Closing a running copy: the Quit byte over the app's own socket (owner and
// link checks), then the waits for the copy and for what it had started.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/processes.h"
#include "platform/shell_os.h"
#include "setup/close_app.h"
#include "setup_env.h"

// POSIX leaves this declaration to the program. It is passed on at spawn so that the child gets
// the test's environment.
extern char** environ;

using namespace qm::setup;
using namespace qm::setup::testing;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// A runtime folder of our own for the test, with XDG_RUNTIME_DIR pointing at it.
struct Runtime {
  // Declared first and so destroyed last: the environment variable is restored before the
  // temporary folder goes away.
  TempHome h;
  fs::path dir;
  std::string old;
  // Points the variable at a fresh folder but does not create the app's folder inside it, since
  // each test sets that up its own way: a private folder, a link, or nothing.
  Runtime() {
    const char* o = std::getenv("XDG_RUNTIME_DIR");
    old = o ? o : "";
    fs::path rt = h.root / "runtime";
    fs::create_directories(rt);
    setenv("XDG_RUNTIME_DIR", rt.c_str(), 1);
    dir = rt / "com.quillmoor.app";
  }
  ~Runtime() {
    if (old.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
  }
};

// Listens where the app does and records the bytes it is sent; on 'Q' runs on_quit.
struct FakeApp {
  qm::platform::UniqueFd listener;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::string got;
  std::function<void()> on_quit;
  // The socket listens from construction on, so a connection made before the thread starts waits
  // in the queue.
  explicit FakeApp(const fs::path& sock) { listener = qm::platform::listen_unix(sock); }
  void start() {
    thread = std::thread([this] {
      while (!stop) {
        // The short wait lets the loop notice the stop flag within about 50 ms when nobody
        // connects.
        if (!qm::platform::wait_readable(listener.get(), milliseconds(50))) continue;
        qm::platform::UniqueFd c(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c.valid()) continue;
        char b = 0;
        // Takes at most one byte from each connection, and gives up on a silent one after a second
        // so that it cannot hold up the loop for good.
        if (qm::platform::wait_readable(c.get(), milliseconds(1000)) && recv(c.get(), &b, 1, 0) == 1) {
          got += b;
          // Runs on the listener thread, so the callback must be set before the start and should
          // not block.
          if (b == 'Q' && on_quit) on_quit();
        }
      }
    });
  }
  // The thread uses the members and has to be joined before they go; destroying a joinable thread
  // would end the program.
  ~FakeApp() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

// The argument pointers refer to the strings in the by-value list, which lives until the spawn
// call has returned. The first argument is the name the program sees for itself.
pid_t spawn(const fs::path& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// The kill signal cannot be ignored, and the wait then clears the zombie.
void reap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

TEST(CloseApp, SendsQuitOverTheAppsOwnSocket) {
  Runtime rt;
  fs::create_directory(rt.dir);
  chmod(rt.dir.c_str(), 0700);
  FakeApp app(rt.dir / "events.sock");
  ASSERT_TRUE(app.listener.valid());
  app.start();
  EXPECT_EQ(app_runtime_dir(), rt.dir);
  close_app("", CloseLimits{milliseconds(100), milliseconds(100), milliseconds(20)});
  // Polls for up to 20 seconds, 2000 times 10 ms, because the listener records the byte on its own
  // thread.
  for (int i = 0; i < 2000 && app.got.empty(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(app.got, "Q");
}

TEST(CloseApp, NoQuitThroughALinkedFolder) {
  Runtime rt;
  fs::path real = rt.h.root / "elsewhere";
  fs::create_directories(real);
  // The listener sits in the real folder, so a byte sent through the link would get there. Only a
  // refusal to follow the link keeps it away.
  fs::create_directory_symlink(real, rt.dir);
  FakeApp app(real / "events.sock");
  app.start();
  close_app("", CloseLimits{milliseconds(50), milliseconds(50), milliseconds(10)});
  // A probe sent afterwards to the real folder arrives; nothing came before it.
  ASSERT_TRUE(qm::platform::send_byte_to_own_socket(real, "events.sock", 'P'));
  for (int i = 0; i < 2000 && app.got.empty(); ++i) std::this_thread::sleep_for(milliseconds(10));
  // A Quit that slipped through would have been recorded first and made this "QP".
  EXPECT_EQ(app.got, "P");
}

TEST(CloseApp, NoSocketGoesOnAndACopyThatIgnoresQuitOutlivesTheLimits) {
  Runtime rt;
  fs::path dir = rt.h.root / "Q";
  fs::create_directories(dir);
  // A copy of the sleep program under the app's file name gives a process that runs from the
  // installed path and knows nothing of the Quit byte.
  fs::copy_file("/bin/sleep", dir / "quillmoor");
  pid_t pid = spawn(dir / "quillmoor", {"quillmoor", "300"});
  // Right after the spawn the process may not show up under the new file yet, and closing too
  // early would find nothing to wait for.
  for (int i = 0; i < 2000 && qm::platform::processes_running_file(dir / "quillmoor").empty(); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  auto t0 = steady_clock::now();
  close_app(dir.string(), CloseLimits{milliseconds(300), milliseconds(300), milliseconds(50)});
  // The copy never ends by itself in this time, so the call must use up at least the 300 ms limit
  // for it.
  EXPECT_GE(steady_clock::now() - t0, milliseconds(300));
  EXPECT_EQ(qm::platform::processes_running_file(dir / "quillmoor").size(), 1u);
  reap(pid);
}

TEST(CloseApp, WaitsForTheCopyAndThenForWhatItStarted) {
  Runtime rt;
  fs::create_directory(rt.dir);
  chmod(rt.dir.c_str(), 0700);
  fs::path dir = rt.h.root / "Q";
  fs::create_directories(dir);
  // The "app" is a shell running from the installed file, with a child of its own.
  fs::copy_file("/bin/sh", dir / "quillmoor");
  pid_t pid = spawn(dir / "quillmoor", {"quillmoor", "-c", "sleep 300 & wait"});
  std::vector<qm::platform::ProcessId> kids;
  for (int i = 0; i < 2000; ++i) {
    auto self = qm::platform::processes_running_file(dir / "quillmoor");
    // The child is looked up while its parent lives; once the shell is gone, the child gets a new
    // parent and can no longer be found through it.
    kids = qm::platform::descendants_of(self);
    if (!self.empty() && !kids.empty()) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(kids.size(), 1u);
  FakeApp app(rt.dir / "events.sock");
  std::atomic<long long> child_gone_at{0};
  std::thread killer;
  app.on_quit = [&] {
    // The app ends at once; its web process lingers a little longer.
    kill(pid, SIGKILL);
    // A separate thread does the delayed kill so that the listener is not held up for the 400 ms.
    killer = std::thread([&] {
      std::this_thread::sleep_for(milliseconds(400));
      kill(kids[0].pid, SIGKILL);
      child_gone_at = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    });
  };
  app.start();
  // The shell is a child of this test and would stay a zombie after the kill, so someone has to
  // wait for it while the close call is running.
  std::thread reaper([&] { waitpid(pid, nullptr, 0); });
  // Both limits are far above the 400 ms delay, so a return after the child's end comes from
  // noticing it and not from running out of time.
  close_app(dir.string(), CloseLimits{milliseconds(8000), milliseconds(8000), milliseconds(50)});
  auto done = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  reaper.join();
  if (killer.joinable()) killer.join();
  EXPECT_EQ(app.got, "Q");
  ASSERT_NE(child_gone_at.load(), 0);
  EXPECT_GE(done, child_gone_at.load());
  EXPECT_FALSE(qm::platform::process_alive(kids[0]));
}

TEST(CloseApp, ShortenedLimitsNeverLengthen) {
  struct Case {
    const char* value;
    long long ms;
  } cases[] = {{nullptr, 10000}, {"250", 250}, {"0", 0}, {"20000", 10000}, {"-5", 10000}, {"3x", 10000}};
  // Only a whole number from 0 to the default of 10000 ms takes effect: 250 is used, while 20000,
  // -5 and 3x leave the default. The polling interval stays at 300 ms in every case.
  for (const auto& c : cases) {
    if (c.value) setenv("QM_TEST_CLOSE_LIMIT_MS", c.value, 1);
    else unsetenv("QM_TEST_CLOSE_LIMIT_MS");
    auto l = close_limits();
    EXPECT_EQ(l.per_process.count(), c.ms) << (c.value ? c.value : "unset");
    EXPECT_EQ(l.descendants.count(), c.ms);
    EXPECT_EQ(l.interval.count(), 300);
  }
  // The variable belongs to the whole process, so leaving the last value set would carry over into
  // later tests.
  unsetenv("QM_TEST_CLOSE_LIMIT_MS");
}
