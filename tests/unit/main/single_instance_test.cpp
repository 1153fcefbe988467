#include "main/single_instance.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/shell_os.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qm::InstanceClaim;
using qm::InstancePlace;
using qm::InstanceSignal;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/qm-shell-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

struct Instance : ::testing::Test {
  TempDir tmp;
  InstancePlace place{tmp.path / "run"};
  void SetUp() override { ASSERT_TRUE(qm::platform::secure_private_dir(place.dir, ::getuid())); }
  InstanceClaim claim(uid_t owner = ::getuid()) { return qm::claim_instance_in(&place, owner); }
};

}  // namespace

TEST(RelaunchSwitch, OnlyTheExactArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    bool relaunch;
  } cases[] = {
      {{"quillmoor"}, false},
      {{"quillmoor", "--relaunch"}, true},
      {{"quillmoor", "x", "--relaunch", "y"}, true},
      {{"quillmoor", "--Relaunch"}, false},
      {{"quillmoor", "--RELAUNCH"}, false},
      {{"quillmoor", "--relaunch=1"}, false},
      {{"quillmoor", "--relaunch "}, false},
      {{"quillmoor", "-relaunch"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::has_relaunch_switch(c.args), c.relaunch) << c.args.back();
}

TEST(PrivateFolder, AcceptsOnlyARealFolderOfOurOwn) {
  TempDir tmp;
  uid_t me = ::getuid();
  // Missing: made with 0700.
  fs::path fresh = tmp.path / "fresh";
  ASSERT_TRUE(qm::platform::secure_private_dir(fresh, me));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Ours but open to others: closed.
  fs::path open = tmp.path / "open";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ::chmod(open.c_str(), 0777);
  EXPECT_TRUE(qm::platform::secure_private_dir(open, me));
  ASSERT_EQ(::stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link to a folder of ours, a plain file, another owner: refused.
  fs::create_directory_symlink(fresh, tmp.path / "link");
  EXPECT_FALSE(qm::platform::secure_private_dir(tmp.path / "link", me));
  { std::FILE* f = std::fopen((tmp.path / "file").c_str(), "w"); std::fclose(f); }
  EXPECT_FALSE(qm::platform::secure_private_dir(tmp.path / "file", me));
  EXPECT_FALSE(qm::platform::secure_private_dir(fresh, me + 1));
}

TEST(PrivateFolder, RuntimeFolderOrTmpFallback) {
  TempDir tmp;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", tmp.path.c_str(), 1);
  auto place = qm::instance_place();
  ASSERT_TRUE(place);
  EXPECT_EQ(place->dir, tmp.path / "com.quillmoor.app");
  EXPECT_EQ(place->lock_path(), tmp.path / "com.quillmoor.app" / "running.lock");
  ::unsetenv("XDG_RUNTIME_DIR");
  place = qm::instance_place();
  ASSERT_TRUE(place);
  EXPECT_EQ(place->dir, fs::path("/tmp/quillmoor-" + std::to_string(::getuid())));
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST_F(Instance, TheFirstClaimWinsAndASecondAsksItToShow) {
  InstanceClaim first = claim();
  ASSERT_TRUE(first.first);
  ASSERT_FALSE(first.events.empty());
  EXPECT_TRUE(qm::platform::lock_is_held(place.lock_path()));

  InstanceClaim second = claim();
  EXPECT_FALSE(second.first);
  EXPECT_TRUE(second.events.empty());
  EXPECT_EQ(first.events.wait_for(10s), InstanceSignal::show);

  // Once the first lets go, the next claim is first again.
  first = InstanceClaim{};
  EXPECT_FALSE(qm::platform::lock_is_held(place.lock_path()));
  InstanceClaim third = claim();
  EXPECT_TRUE(third.first);
  EXPECT_FALSE(third.events.empty());
}

TEST_F(Instance, ShowsThatPileUpCountAsOneAndQuitFollowsAShow) {
  InstanceClaim first = claim();
  ASSERT_TRUE(first.first);
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  EXPECT_EQ(first.events.wait_for(10s), InstanceSignal::show);
  EXPECT_EQ(first.events.wait_for(300ms), std::nullopt);

  // A Show and a Quit pending together: the Show first, then the Quit.
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kQuitMessage));
  EXPECT_EQ(first.events.wait_for(10s), InstanceSignal::show);
  EXPECT_EQ(first.events.wait_for(10s), InstanceSignal::quit);

  // A Show sent while nobody waits stays pending for the next wait.
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(first.events.wait_for(10s), InstanceSignal::show);
}

TEST_F(Instance, MessagesFromAnotherUserOrOfNoMeaningAreIgnored) {
  // The listener believes it belongs to another uid, so this process is a stranger to it.
  InstanceClaim first = claim(::getuid() + 1);
  ASSERT_TRUE(first.first);
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kQuitMessage));
  EXPECT_EQ(first.events.wait_for(400ms), std::nullopt);

  InstanceClaim own = InstanceClaim{};
  first = InstanceClaim{};
  own = claim();
  ASSERT_TRUE(own.first);
  // Unknown bytes, and a peer that connects and says nothing, change nothing.
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), 'x'));
  auto silent = qm::platform::connect_unix(place.socket_path());
  ASSERT_TRUE(silent.valid());
  EXPECT_EQ(own.events.wait_for(1500ms), std::nullopt);
  silent.reset();
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kQuitMessage));
  EXPECT_EQ(own.events.wait_for(10s), InstanceSignal::quit);
}

namespace {

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

std::vector<qm::platform::UniqueFd> silent_peers(const fs::path& socket, int count) {
  std::vector<qm::platform::UniqueFd> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(qm::platform::connect_unix(socket));
    EXPECT_TRUE(out.back().valid()) << i;
  }
  return out;
}

}  // namespace

// A Show is acted on at once however many peers connect and say nothing: a wait that gave
// each silent peer its read deadline in turn would take 15 or 20 times that (at least 3.75 s).
TEST_F(Instance, AShowGetsThroughSilentPeersSideBySide) {
  InstanceClaim first = claim();
  ASSERT_TRUE(first.first);
  // Already waiting in the queue when the wait begins.
  auto quiet = silent_peers(place.socket_path(), 15);
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(first.events.wait_for(10s), InstanceSignal::show);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // Connecting while the wait runs: 20 at once, then a Show.
  std::optional<InstanceSignal> got;
  std::chrono::steady_clock::time_point answered;
  std::thread waiter([&] {
    got = first.events.wait_for(10s);
    answered = std::chrono::steady_clock::now();
  });
  auto more = silent_peers(place.socket_path(), 20);
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  waiter.join();
  EXPECT_EQ(got, InstanceSignal::show);
  EXPECT_LT(answered - sent, 3s);
}

TEST_F(Instance, AShowGetsThroughAStreamOfSilentPeers) {
  InstanceClaim first = claim();
  ASSERT_TRUE(first.first);
  std::atomic<bool> stop{false};
  std::atomic<int> connected{0};
  std::vector<qm::platform::UniqueFd> quiet;
  // One more silent peer every half second, each staying connected, for 8 s: a wait the
  // stream kept from answering would answer only once it ends, over 6 s after the Show.
  std::thread stream([&] {
    for (int i = 0; i < 16 && !stop; ++i) {
      quiet.push_back(qm::platform::connect_unix(place.socket_path()));
      ++connected;
      std::this_thread::sleep_for(500ms);
    }
  });
  std::optional<InstanceSignal> got;
  std::chrono::steady_clock::time_point answered;
  std::thread waiter([&] {
    got = first.events.wait_for(30s);
    answered = std::chrono::steady_clock::now();
  });
  // The Show goes once the stream is under way (three peers in).
  for (auto until = std::chrono::steady_clock::now() + 20s; connected < 3 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(connected.load(), 3);
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  waiter.join();
  stop = true;
  stream.join();
  EXPECT_EQ(got, InstanceSignal::show);
  EXPECT_LT(answered - sent, 3s);
}

TEST_F(Instance, SilentPeersAreHeldWithinTheBound) {
  InstanceClaim first = claim();
  ASSERT_TRUE(first.first);
  std::size_t before = open_descriptors();
  std::optional<InstanceSignal> got;
  std::thread waiter([&] { got = first.events.wait_for(30s); });
  auto quiet = silent_peers(place.socket_path(), 100);
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  waiter.join();
  EXPECT_EQ(got, InstanceSignal::show);
  // Our 100 ends, and at most the bound of theirs still open on the listener's side.
  EXPECT_LE(open_descriptors(), before + 100 + qm::kMaxInstanceConnections);
  // Each silent peer is let go after its deadline.
  EXPECT_EQ(first.events.wait_for(2 * qm::kInstanceReadDeadline), std::nullopt);
  EXPECT_LE(open_descriptors(), before + 100 + 1);
}

TEST_F(Instance, RunningOutOfDescriptorsPausesTheListenerButNeverEndsIt) {
  InstanceClaim first = claim();
  ASSERT_TRUE(first.first);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Peers take the last descriptors, so the listener's accept finds none left.
  rlimit low = saved;
  low.rlim_cur = open_descriptors() + 6;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<qm::platform::UniqueFd> quiet;
  for (;;) {
    auto c = qm::platform::connect_unix(place.socket_path());
    if (!c.valid()) break;
    quiet.push_back(std::move(c));
  }
  std::optional<InstanceSignal> got = first.events.wait_for(400ms);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(quiet.empty());
  EXPECT_EQ(got, std::nullopt);
  quiet.clear();
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  EXPECT_EQ(first.events.wait_for(10s), InstanceSignal::show);
}

TEST_F(Instance, ACopyThatDiedLeavesNothingThatBlocksTheNext) {
  // A child claims the place and is killed without any clean-up: its lock
  // file and socket file stay behind.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstanceClaim c = qm::claim_instance_in(&place, ::getuid());
    if (!c.first) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ASSERT_NO_FATAL_FAILURE({
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(place.socket_path()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
  });
  ASSERT_TRUE(fs::exists(place.socket_path()));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists(place.lock_path()));
  ASSERT_TRUE(fs::exists(place.socket_path()));

  InstanceClaim next = claim();
  ASSERT_TRUE(next.first);
  ASSERT_FALSE(next.events.empty());
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  EXPECT_EQ(next.events.wait_for(10s), InstanceSignal::show);
}

TEST_F(Instance, AChildProgramNeverHoldsTheLock) {
  InstanceClaim first = claim();
  ASSERT_TRUE(first.first);
  EXPECT_TRUE(::fcntl(first.lock.get(), F_GETFD) & FD_CLOEXEC);
  // A child started the plain way, with no descriptors closed for it: only
  // close-on-exec keeps the lock from going with it.
  pid_t child = 0;
  char arg0[] = "sleep", arg1[] = "5";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  first = InstanceClaim{};
  EXPECT_FALSE(qm::platform::lock_is_held(place.lock_path()));
  InstanceClaim again = claim();
  EXPECT_TRUE(again.first);
  // The socket the second claim listens on is not inherited either.
  ASSERT_TRUE(qm::send_instance_message(place.socket_path(), qm::kShowMessage));
  EXPECT_EQ(again.events.wait_for(10s), InstanceSignal::show);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(Spawning, AProgramThatCannotStartGivesTheSystemsText) {
  auto err = qm::platform::spawn_detached("/nonexistent/quillmoor", {"quillmoor", "--relaunch"});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "No such file or directory");
  EXPECT_FALSE(qm::platform::spawn_detached("/bin/true", {"true"}).has_value());
}

TEST_F(Instance, WaitingForAPreviousCopyEndsWhenItGoesOrAfterThePolls) {
  // No previous copy: no wait (one poll would take 20 s; a loaded machine is slow, not that slow).
  auto t0 = std::chrono::steady_clock::now();
  qm::wait_for_previous_instance(place, 75, 20s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  // A copy that lets go after a while: the wait ends soon after.
  InstanceClaim old = claim();
  ASSERT_TRUE(old.first);
  std::thread quitter([&] {
    std::this_thread::sleep_for(300ms);
    old = InstanceClaim{};
  });
  t0 = std::chrono::steady_clock::now();
  qm::wait_for_previous_instance(place, 1500, 20ms);
  auto waited = std::chrono::steady_clock::now() - t0;
  quitter.join();
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 15s);  // far below the 1500 polls of 20 ms

  // A copy that never lets go: the wait gives up after the polls.
  InstanceClaim stuck = claim();
  ASSERT_TRUE(stuck.first);
  t0 = std::chrono::steady_clock::now();
  qm::wait_for_previous_instance(place, 5, 20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_FALSE(claim().first);
}

TEST(RelaunchPolls, SeventyFiveUnlessATestShortensIt) {
  ::unsetenv("QM_TEST_RELAUNCH_POLLS");
  EXPECT_EQ(qm::relaunch_polls(), 75);
  ::setenv("QM_TEST_RELAUNCH_POLLS", "3", 1);
  EXPECT_EQ(qm::relaunch_polls(), 3);
  ::setenv("QM_TEST_RELAUNCH_POLLS", "x", 1);
  EXPECT_EQ(qm::relaunch_polls(), 75);
  ::unsetenv("QM_TEST_RELAUNCH_POLLS");
}

TEST(UnprotectedRun, NoPlaceMeansFirstCopyWithoutEvents) {
  InstanceClaim c = qm::claim_instance_in(nullptr, ::getuid());
  EXPECT_TRUE(c.first);
  EXPECT_TRUE(c.events.empty());
  EXPECT_EQ(c.events.wait_for(10ms), InstanceSignal::failed);
}
