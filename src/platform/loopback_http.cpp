#include "platform/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>


#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/shell_os.h"

namespace qm::platform {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string trim_ws(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

}  // namespace

struct LoopbackServer::Impl {
  Handler handler;
  UniqueFd listener;
  int wake[2] = {-1, -1};
  std::thread acceptor;
  std::atomic<int> connections{0};
  std::atomic<bool> stopping{false};
  std::string host;

  void serve(int fd) {
    std::string buf;
    char chunk[4096];
    for (;;) {
      // Read one request head, within the size and idle bounds.
      std::size_t end;
      auto too_large = [&] {
        std::string r = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(fd, r.data(), r.size());
        // Read what the client still sends for a moment, so closing does not reset the answer away.
        ::shutdown(fd, SHUT_WR);
        for (std::size_t drained = 0; drained < (1u << 20);) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 1000) <= 0) break;
          ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) break;
          drained += static_cast<std::size_t>(n);
        }
      };
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > kMaxHead) return too_large();
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, kIdleSeconds * 1000);
        if (ready <= 0) return;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buf.append(chunk, static_cast<std::size_t>(n));
      }
      if (end > kMaxHead) return too_large();
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      HttpHead h;
      std::size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      auto sp1 = first.find(' '), sp2 = first.rfind(' ');
      if (sp1 == std::string::npos || sp2 == sp1) return;
      h.method = first.substr(0, sp1);
      h.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string version = first.substr(sp2 + 1);
      std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
      while (at < head.size()) {
        auto e = head.find("\r\n", at);
        std::string line = head.substr(at, e == std::string::npos ? std::string::npos : e - at);
        at = e == std::string::npos ? head.size() : e + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        h.headers.emplace(lower(trim_ws(line.substr(0, colon))), trim_ws(line.substr(colon + 1)));
      }
      bool keep = version == "HTTP/1.1" && lower(h.headers.count("connection") ? h.headers["connection"] : "") != "close";
      HttpAnswer a;
      // Only our own address: a page of another site that points a name at 127.0.0.1 is refused.
      auto host = h.headers.find("host");
      if (host == h.headers.end() || host->second != this->host) {
        a.status = 403;
        keep = false;
      } else if (h.method != "GET" && h.method != "HEAD") {
        a.status = 405;
      } else if (h.headers.count("content-length") || h.headers.count("transfer-encoding")) {
        a.status = 400;
        keep = false;
      } else {
        a = handler(h);
      }
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
      std::uint64_t body = a.file_fd >= 0 ? a.length : a.text.size();
      for (auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
      bool has_length = false;
      for (auto& [k, v] : a.headers)
        if (lower(k) == "content-length") has_length = true;
      if (!has_length) out += "Content-Length: " + std::to_string(body) + "\r\n";
      out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
      bool ok = send_all(fd, out.data(), out.size());
      if (ok && h.method != "HEAD") {
        if (a.file_fd >= 0) {
          off_t off = static_cast<off_t>(a.offset);
          std::uint64_t left = a.length;
          while (ok && left > 0) {
            ssize_t n = ::sendfile(fd, a.file_fd, &off, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else left -= static_cast<std::uint64_t>(n);
          }
        } else if (!a.text.empty()) {
          ok = send_all(fd, a.text.data(), a.text.size());
        }
      }
      if (a.file_fd >= 0) ::close(a.file_fd);
      if (!ok || !keep) return;
    }
  }

  void accept_loop() {
    for (;;) {
      pollfd p[2] = {{listener.get(), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents || stopping) return;
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (connections.load() >= kMaxConnections) {
        std::string r = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(fd, r.data(), r.size());
        ::close(fd);
        continue;
      }
      ++connections;
      std::thread([self = this, fd] {
        // A client that leaves mid-answer makes sendfile fail with EPIPE, never a signal for the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        self->serve(fd);
        ::close(fd);
        --self->connections;
      }).detach();
    }
  }
};

std::unique_ptr<LoopbackServer> LoopbackServer::start(Handler handler, std::string* error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = os_error_text(errno);
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (error) *error = os_error_text(errno);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<LoopbackServer> s(new LoopbackServer());
  // The state lives as long as the process: connection threads may outlast the server object.
  s->impl_ = std::shared_ptr<Impl>(new Impl(), [](Impl*) {});
  s->impl_->handler = std::move(handler);
  s->impl_->listener = UniqueFd(fd);
  s->port_ = ntohs(addr.sin_port);
  s->impl_->host = "127.0.0.1:" + std::to_string(s->port_);
  if (::pipe2(s->impl_->wake, O_CLOEXEC) != 0) {
    if (error) *error = os_error_text(errno);
    return nullptr;
  }
  s->impl_->acceptor = std::thread([impl = s->impl_.get()] { impl->accept_loop(); });
  return s;
}

LoopbackServer::~LoopbackServer() {
  if (!impl_) return;
  impl_->stopping = true;
  char b = 1;
  ssize_t w = ::write(impl_->wake[1], &b, 1);
  (void)w;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
int LoopbackServer::open_connections() const { return impl_->connections.load(); }

}  // namespace qm::platform
