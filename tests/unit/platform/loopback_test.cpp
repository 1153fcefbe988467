// The loopback server's slots: what a connection must send before it holds one, how
// long it may take, who gives way when they run short, and how many one client holds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_http.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

int connect_to(int port, const char* from = "127.0.0.1") {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &me.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

void say(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// One answer's head and body (Content-Length bytes), or what came before the connection ended.
std::string read_answer(int fd, std::chrono::seconds bound = 60s) {
  std::string out;
  char buf[4096];
  auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto head_end = out.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      auto cl = out.find("Content-Length: ");
      std::size_t len = cl == std::string::npos ? 0 : std::stoul(out.substr(cl + 16));
      if (out.size() >= head_end + 4 + len) return out;
    }
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return out;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Whether the server has closed the connection (within the bound).
bool closed_by_server(int fd, std::chrono::seconds bound) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, 0) <= 0;
}

template <class F>
bool eventually(F f, std::chrono::seconds bound = 60s) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

struct Server {
  std::unique_ptr<LoopbackServer> s;
  std::string host;
  explicit Server(LoopbackLimits limits) {
    std::string err;
    s = LoopbackServer::start(
        [](const HttpHead& h) {
          HttpAnswer a;
          a.status = 200;
          a.text = "ok " + h.target;
          return a;
        },
        [](const HttpHead& h) { return h.target.rfind("/T0KEN/", 0) == 0; }, limits, &err);
    EXPECT_TRUE(s) << err;
    host = "Host: 127.0.0.1:" + std::to_string(s->port()) + "\r\n";
  }
  std::string get(const std::string& what, bool close = false) const {
    return "GET /T0KEN/" + what + " HTTP/1.1\r\n" + host + (close ? "Connection: close\r\n" : "") + "\r\n";
  }
};

TEST(LoopbackSlots, OnlyAWholeHeadWithTheTokenHoldsASlot) {
  LoopbackLimits lim;
  lim.slots = 2;
  lim.head_seconds = 2;
  Server srv(lim);
  // Silent connections, a trickled head and a guessed address: none holds a slot.
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(connect_to(srv.s->port()));
  int trickle = connect_to(srv.s->port());
  say(trickle, "GET /T0KEN/a HTTP/1.1\r\n");
  int guess = connect_to(srv.s->port());
  say(guess, "GET /guess/a HTTP/1.1\r\n" + srv.host + "\r\n");
  EXPECT_EQ(read_answer(guess).rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_TRUE(closed_by_server(guess, 30s));
  EXPECT_EQ(srv.s->open_connections(), 0);
  // Two real requests are served while they wait.
  for (int i = 0; i < 2; ++i) {
    int fd = connect_to(srv.s->port());
    say(fd, srv.get("v" + std::to_string(i), true));
    EXPECT_NE(read_answer(fd).find("ok /T0KEN/v" + std::to_string(i)), std::string::npos);
    ::close(fd);
  }
  // A head that isn't whole in time ends its connection, however it trickles.
  say(trickle, srv.host);
  EXPECT_TRUE(closed_by_server(trickle, 30s));
  for (int fd : silent) EXPECT_TRUE(closed_by_server(fd, 30s));
  EXPECT_TRUE(eventually([&] { return srv.s->waiting_connections() == 0; }));
  for (int fd : silent) ::close(fd);
  ::close(trickle);
  ::close(guess);
}

TEST(LoopbackSlots, KeptAliveConnectionsGiveWayWhenSlotsRunShort) {
  LoopbackLimits lim;
  lim.slots = 3;
  lim.slots_per_client = 3;
  Server srv(lim);
  std::vector<int> kept;
  for (int i = 0; i < 3; ++i) {
    int fd = connect_to(srv.s->port());
    say(fd, srv.get("k" + std::to_string(i)));
    EXPECT_NE(read_answer(fd).find("Connection: keep-alive"), std::string::npos);
    kept.push_back(fd);
  }
  EXPECT_TRUE(eventually([&] { return srv.s->open_connections() == 3; }));
  // Every slot is held by an idle connection: a new request is served all the same, and
  // the connection idle longest is the one closed for it.
  int fresh = connect_to(srv.s->port());
  say(fresh, srv.get("new", true));
  EXPECT_NE(read_answer(fresh).find("ok /T0KEN/new"), std::string::npos);
  EXPECT_TRUE(closed_by_server(kept[0], 30s));
  // The others still answer on their kept connections.
  say(kept[2], srv.get("again"));
  EXPECT_NE(read_answer(kept[2]).find("ok /T0KEN/again"), std::string::npos);
  for (int fd : kept) ::close(fd);
  ::close(fresh);
}

TEST(LoopbackSlots, OneClientHoldsOnlyItsShare) {
  LoopbackLimits lim;
  lim.slots = 8;
  lim.slots_per_client = 2;
  lim.waiting_per_client = 4;
  lim.head_seconds = 600;  // nothing runs out of time here
  Server srv(lim);
  std::vector<int> mine;
  for (int i = 0; i < 2; ++i) {
    int fd = connect_to(srv.s->port(), "127.0.0.2");
    say(fd, srv.get("m" + std::to_string(i)));
    read_answer(fd);
    mine.push_back(fd);
  }
  // Both are kept alive and idle: the client's third request takes the place of its oldest.
  int third = connect_to(srv.s->port(), "127.0.0.2");
  say(third, srv.get("m2", true));
  EXPECT_NE(read_answer(third).find("ok /T0KEN/m2"), std::string::npos);
  EXPECT_TRUE(closed_by_server(mine[0], 30s));
  // Waiting connections of one client: beyond its share the oldest go, others' stay.
  int other = connect_to(srv.s->port(), "127.0.0.3");
  std::vector<int> flood;
  for (int i = 0; i < 10; ++i) flood.push_back(connect_to(srv.s->port(), "127.0.0.2"));
  EXPECT_TRUE(closed_by_server(flood[0], 30s));
  EXPECT_TRUE(eventually([&] { return srv.s->waiting_connections() == 5; }));
  say(other, srv.get("other", true));
  EXPECT_NE(read_answer(other).find("ok /T0KEN/other"), std::string::npos);
  for (int fd : mine) ::close(fd);
  for (int fd : flood) ::close(fd);
  ::close(third);
  ::close(other);
}

// A stopped server lets its port go: nothing is accepted there any more.
TEST(LoopbackSlots, AStoppedServerLetsItsPortGo) {
  LoopbackLimits lim;
  auto server = std::make_unique<Server>(lim);
  int port = server->s->port();
  int held = connect_to(port);
  say(held, server->get("a"));
  ASSERT_NE(read_answer(held).find("ok /T0KEN/a"), std::string::npos);
  server.reset();
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the port still listens";
  ::close(s);
  ::close(held);
}

}  // namespace
}  // namespace qm::platform
