// The local media server's loopback front end: a whole video read through it
// against `cat` of the same file into a pipe, the time to the first byte of a
// seek (on a kept-alive connection and on a new one), and peak memory.
//   build/bench/bench_media_serve [MiB, default 512] [seeks, default 200]
// The file is made in a private temporary folder and read once first, so both
// sides read from the page cache; both are drained by the same reader, 1 MiB a read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <vector>

#include "downloads/media_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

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

  cat_ms(file, buf);  // into the page cache
  std::vector<double> cat, served;
  for (int i = 0; i < 5; ++i) {
    cat.push_back(cat_ms(file, buf));
    int s = connect_to(port);
    auto t0 = Clock::now();
    Got g = get(s, host, path, "bytes=0-", buf);
    served.push_back(ms_since(t0));
    ::close(s);
    if (g.body != size) {
      std::fprintf(stderr, "served %llu of %llu bytes\n", static_cast<unsigned long long>(g.body),
                   static_cast<unsigned long long>(size));
      return 1;
    }
  }
  const double mb = static_cast<double>(size) / (1 << 20);
  std::printf("whole file, %llu MiB (median of 5): cat into a pipe %.0f MiB/s, loopback server %.0f MiB/s (%.0f %%)\n",
              static_cast<unsigned long long>(mib), mb / (median(cat) / 1000), mb / (median(served) / 1000),
              100.0 * median(cat) / median(served));

  // Seeks to random places, 64 KiB each, on one kept-alive connection and
  // each on a connection of its own (connecting counted).
  std::mt19937_64 rng(11);
  std::vector<double> kept, fresh;
  int s = connect_to(port);
  for (int i = 0; i < seeks; ++i) {
    std::uint64_t at = rng() % (size - (1 << 20));
    std::string r = "bytes=" + std::to_string(at) + "-" + std::to_string(at + (64 << 10) - 1);
    kept.push_back(get(s, host, path, r, buf).first_ms);
    auto t0 = Clock::now();
    int f = connect_to(port);
    double connecting = ms_since(t0);
    fresh.push_back(connecting + get(f, host, path, r, buf).first_ms);
    ::close(f);
  }
  ::close(s);
  std::printf("time to the first byte of a seek (%d seeks): kept-alive median %.3f ms, p95 %.3f ms, max %.3f ms; "
              "new connection median %.3f ms, p95 %.3f ms\n",
              seeks, median(kept), pct(kept, 0.95), *std::max_element(kept.begin(), kept.end()), median(fresh),
              pct(fresh, 0.95));
  std::printf("peak memory of the process (server and client): %.1f MiB\n", peak_kib() / 1024.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
