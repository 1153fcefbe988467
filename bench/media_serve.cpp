// The local media server's loopback front end beside the floor a player could read from: a
// bare loopback server in this process that sendfile()s the asked range straight from the
// file, and `cat` of the same file into a pipe. In one run, taken in turns: the whole file
// through each; the time to the first byte of a seek on a kept-alive (warm) connection and
// on a new (cold) one, connecting counted; peak memory.
//   build/bench/bench_media_serve [MiB, default 512] [seeks, default 200]
// The file is made in a private temporary folder and read once first, so every reader reads
// from the page cache; all are drained by the same reader, 1 MiB a read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "downloads/media_server.h"
#include "fakes/proc_status.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long peak_kib() { return std::max(0L, qm::fakes::status_kib("VmHWM")); }

int connect_to(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// One GET with a Range header; reads the head and the whole body (into a
// reused buffer, dropped). Answers the time to the first body byte and the body's length.
struct Got {
  double first_ms = 0;
  std::uint64_t body = 0;
};
Got get(int s, const std::string& host, const std::string& path, const std::string& range, std::vector<char>& buf) {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nRange: " + range +
                    "\r\nOrigin: quillmoor://app\r\nConnection: keep-alive\r\n\r\n";
  auto t0 = Clock::now();
  if (::write(s, req.data(), req.size()) != static_cast<ssize_t>(req.size())) std::exit(1);
  std::string head;
  std::size_t have = 0;
  Got g;
  std::uint64_t length = 0;
  while (true) {
    ssize_t n = ::read(s, buf.data(), buf.size());
    if (n <= 0) {
      std::fprintf(stderr, "connection closed in the head\n");
      std::exit(1);
    }
    head.append(buf.data(), static_cast<std::size_t>(n));
    auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto cl = head.find("Content-Length: ");
    if (cl == std::string::npos || head.compare(9, 3, "206") != 0) {
      std::fprintf(stderr, "unexpected answer: %s\n", head.substr(0, end).c_str());
      std::exit(1);
    }
    length = std::strtoull(head.c_str() + cl + 16, nullptr, 10);
    have = head.size() - (end + 4);
    if (have > 0) g.first_ms = ms_since(t0);
    break;
  }
  while (have < length) {
    ssize_t n = ::read(s, buf.data(), std::min<std::uint64_t>(buf.size(), length - have));
    if (n <= 0) {
      std::fprintf(stderr, "connection closed in the body\n");
      std::exit(1);
    }
    if (g.first_ms == 0) g.first_ms = ms_since(t0);
    have += static_cast<std::size_t>(n);
  }
  g.body = length;
  return g;
}

// `cat file` into a pipe that this process drains, as the socket is drained.
double cat_ms(const fs::path& file, std::vector<char>& buf) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) std::exit(1);
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  while (::read(p[0], buf.data(), buf.size()) > 0) {
  }
  ::close(p[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return ms_since(t0);
}

// The floor: HTTP/1.1 ranges of one file, kept alive, each body sent by sendfile() from the
// file (no copy through this process), one thread per connection.
class BareServer {
 public:
  explicit BareServer(const fs::path& file) : file_(file) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) std::exit(1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::thread([this, c] { serve(c); }).detach();
      }
    }).detach();
  }
  int port() const { return port_; }

 private:
  void serve(int c) {
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int file = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    const auto size = static_cast<std::uint64_t>(fs::file_size(file_));
    std::string in;
    char buf[4096];
    for (;;) {
      auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      std::uint64_t from = 0, to = size - 1;
      if (auto r = head.find("Range: bytes="); r != std::string::npos) {
        char* p = nullptr;
        from = std::strtoull(head.c_str() + r + 13, &p, 10);
        if (*p == '-' && p[1] >= '0' && p[1] <= '9') to = std::min<std::uint64_t>(to, std::strtoull(p + 1, nullptr, 10));
      }
      const std::uint64_t length = to - from + 1;
      std::string answer = "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\n"
                           "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                           std::to_string(size) + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
      if (::write(c, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
      off_t at = static_cast<off_t>(from);
      std::uint64_t left = length;
      while (left > 0) {
        ssize_t n = ::sendfile(c, file, &at, std::min<std::uint64_t>(left, 1u << 30));
        if (n <= 0) break;
        left -= static_cast<std::uint64_t>(n);
      }
      if (left > 0) break;
    }
    ::close(file);
    ::close(c);
  }

  fs::path file_;
  int fd_ = -1;
  int port_ = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const int seeks = argc > 2 ? std::atoi(argv[2]) : 200;
  char tmpl[] = "/tmp/qm-bench-media-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;
  fs::path file = dir / "Clip [AbCdEfGhIjK] 1080p.mp4";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(7);
    for (auto& c : block) c = static_cast<char>(rng());
    for (std::uint64_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const std::uint64_t size = mib << 20;
  auto base = qm::downloads::start_media_server();
  if (!base) {
    std::fprintf(stderr, "the media server did not start\n");
    return 1;
  }
  auto key = qm::downloads::allow_local_video(file.string());
  if (!key) return 1;
  // base: http://127.0.0.1:PORT/<token>/
  std::string rest = base->substr(7);
  std::string host = rest.substr(0, rest.find('/'));
  int port = std::atoi(host.c_str() + host.find(':') + 1);
  std::string path = rest.substr(rest.find('/')) + *key;
  std::vector<char> buf(1 << 20);

  BareServer bare(file);
  const std::string bare_host = "127.0.0.1:" + std::to_string(bare.port());
  const std::string bare_path = "/clip.mp4";
  struct Server {
    const char* name;
    int port;
    std::string host, path;
  };
  const Server servers[] = {{"media server", port, host, path}, {"bare sendfile() server", bare.port(), bare_host, bare_path}};

  cat_ms(file, buf);  // into the page cache
  std::vector<double> cat, whole[2];
  for (int i = 0; i < 5; ++i) {
    cat.push_back(cat_ms(file, buf));
    for (int k = 0; k < 2; ++k) {
      int s = connect_to(servers[k].port);
      auto t0 = Clock::now();
      Got g = get(s, servers[k].host, servers[k].path, "bytes=0-", buf);
      whole[k].push_back(ms_since(t0));
      ::close(s);
      if (g.body != size) {
        std::fprintf(stderr, "%s served %llu of %llu bytes\n", servers[k].name, static_cast<unsigned long long>(g.body),
                     static_cast<unsigned long long>(size));
        return 1;
      }
    }
  }
  const double mb = static_cast<double>(size) / (1 << 20);
  std::printf("whole file, %llu MiB (median of 5, in turns): media server %.0f MiB/s; bare sendfile() server %.0f MiB/s;"
              " cat into a pipe %.0f MiB/s (the media server at %.0f %% of the bare server, %.0f %% of cat)\n",
              static_cast<unsigned long long>(mib), mb / (median(whole[0]) / 1000), mb / (median(whole[1]) / 1000),
              mb / (median(cat) / 1000), 100.0 * median(whole[1]) / median(whole[0]),
              100.0 * median(cat) / median(whole[0]));

  // Seeks to random places, 64 KiB each, the same places for both servers: on one kept-alive
  // connection each, and each seek on a connection of its own (connecting counted).
  std::mt19937_64 rng(11);
  std::vector<double> kept[2], fresh[2];
  int warm[2] = {connect_to(servers[0].port), connect_to(servers[1].port)};
  for (int i = 0; i < seeks; ++i) {
    std::uint64_t at = rng() % (size - (1 << 20));
    std::string r = "bytes=" + std::to_string(at) + "-" + std::to_string(at + (64 << 10) - 1);
    for (int k = 0; k < 2; ++k) {
      kept[k].push_back(get(warm[k], servers[k].host, servers[k].path, r, buf).first_ms);
      auto t0 = Clock::now();
      int f = connect_to(servers[k].port);
      double connecting = ms_since(t0);
      fresh[k].push_back(connecting + get(f, servers[k].host, servers[k].path, r, buf).first_ms);
      ::close(f);
    }
  }
  ::close(warm[0]);
  ::close(warm[1]);
  for (int k = 0; k < 2; ++k)
    std::printf("seek to the first byte, %s (%d seeks): warm connection median %.3f ms, p95 %.3f ms, max %.3f ms; "
                "cold connection median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                servers[k].name, seeks, median(kept[k]), pct(kept[k], 0.95),
                *std::max_element(kept[k].begin(), kept[k].end()), median(fresh[k]), pct(fresh[k], 0.95),
                *std::max_element(fresh[k].begin(), fresh[k].end()));
  std::printf("peak memory of the process (both servers and the client): %.1f MiB\n", peak_kib() / 1024.0);
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
