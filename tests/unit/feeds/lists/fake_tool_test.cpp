// The fake_youtube command that end-to-end runs start: its first line names
// the port, it serves the channels it lists, and it ends when stdin closes.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "feeds/youtube_web.h"
#include "platform/http.h"

// Spawns the built fake_youtube binary with its stdin and stdout on pipes, reads the port and
// channel lines it prints, fetches one channel page over HTTP, then closes its stdin and expects
// exit status 0. read_line takes the output apart under a deadline, so a silent child fails the
// test instead of hanging it. The order matters: the port must be known before the request, and
// the page read before stdin closes.
extern char** environ;

namespace qm {
namespace {

// One line from fd, waiting at most timeout for it.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms so the deadline is checked again; a timeout or an interrupted poll
    // just goes round once more.
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    // Reading single bytes leaves everything after the newline in the pipe for the next call.
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

TEST(FakeYoutubeTool, ServesItsChannelsUntilStdinCloses) {
  std::string tool = std::string(QM_BINARY_DIR) + "/tests/fake_youtube";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "fake_youtube is not built";
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The child must not hold the write end of its own stdin, or it would never see end of file.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = {tool, "--channels", "2", "--videos", "4", "--client-version", "2.20300101.00.00"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  // With this copy open, a child that died early would not show as end of file on out[0].
  close(out[1]);

  std::string first = read_line(out[0], std::chrono::seconds(30));
  int port = 0;
  ASSERT_EQ(std::sscanf(first.c_str(), "PORT %d", &port), 1) << first;
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    std::string line = read_line(out[0], std::chrono::seconds(30));
    char id[64] = {0}, handle[64] = {0};
    int n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "CHANNEL %d %63s %63s", &n, id, handle), 3) << line;
    EXPECT_EQ(n, i);
    EXPECT_EQ(std::string(handle), "@channel" + std::to_string(i));
    ids.push_back(id);
  }

  platform::HttpClient client;
  auto r = client.perform({"GET", "http://127.0.0.1:" + std::to_string(port) + "/channel/" + ids[1] + "/videos", {}, ""});
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"INNERTUBE_CLIENT_VERSION\":\"2.20300101.00.00\""), std::string::npos);
  EXPECT_NE(r.body.find("var ytInitialData = {"), std::string::npos);

  close(in[1]);
  int status = 0;
  bool ended = false;
  // 300 rounds of 50 ms make the 15 s limit.
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  EXPECT_TRUE(ended) << "still running 15 s after its stdin closed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qm
