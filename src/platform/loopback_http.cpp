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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/shell_os.h"

namespace qm::platform {
namespace {

using Clock = std::chrono::steady_clock;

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

std::string bare_answer(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// A request head (without its blank line) into its parts; false for a request line that doesn't read.
bool parse_head(const std::string& head, HttpHead& h, std::string& version) {
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  h.method = first.substr(0, sp1);
  h.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  version = first.substr(sp2 + 1);
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    auto e = head.find("\r\n", at);
    std::string line = head.substr(at, e == std::string::npos ? std::string::npos : e - at);
    at = e == std::string::npos ? head.size() : e + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    h.headers.emplace(lower(trim_ws(line.substr(0, colon))), trim_ws(line.substr(colon + 1)));
  }
  return true;
}

void ignore_sigpipe_here() {
  // A client that leaves mid-answer makes sendfile fail with EPIPE, never a signal for the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

int ms_until(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 24 * 3600 * 1000LL));
}

// A connection holding a slot.
struct Slot {
  int fd = -1;
  std::uint32_t client = 0;
  bool idle = false;     // kept alive, waiting for its next request
  bool evicted = false;  // its place was given to another: its worker leaves at once
  Clock::time_point idle_since;
};

// A connection whose first head is still coming (the gate's own, no lock).
struct Waiting {
  int fd = -1;
  std::uint32_t client = 0;
  Clock::time_point deadline;
  std::string buf;
  bool draining = false;  // answered and shut for writing: what the client still sends is read away
  std::size_t drained = 0;
};

}  // namespace

struct LoopbackServer::Impl {
  Handler handler;
  Admit admit;
  LoopbackLimits limits;
  UniqueFd listener;
  int wake[2] = {-1, -1};
  std::thread gate;
  std::atomic<bool> stopping{false};
  std::string host;
  mutable std::mutex lock;
  std::list<std::shared_ptr<Slot>> slots;
  std::atomic<int> waiting_now{0};

  // 0 when the head is one to answer; else the status it is refused with.
  int refusal(const HttpHead& h) const {
    // Only our own address: a page of another site that points a name at 127.0.0.1 is refused.
    auto it = h.headers.find("host");
    if (it == h.headers.end() || it->second != host) return 403;
    if (admit && !admit(h)) return 404;
    return 0;
  }

  // A slot for a new admitted connection; kept-alive idle ones make room, oldest first.
  std::shared_ptr<Slot> take_slot(int fd, std::uint32_t client) {
    std::lock_guard g(lock);
    auto oldest_idle = [&](bool same_client) {
      auto best = slots.end();
      for (auto it = slots.begin(); it != slots.end(); ++it) {
        if (!(*it)->idle || (same_client && (*it)->client != client)) continue;
        if (best == slots.end() || (*it)->idle_since < (*best)->idle_since) best = it;
      }
      return best;
    };
    auto evict = [&](std::list<std::shared_ptr<Slot>>::iterator it) {
      (*it)->evicted = true;
      ::shutdown((*it)->fd, SHUT_RDWR);  // its worker wakes, sees it was evicted and closes
      slots.erase(it);
    };
    auto mine = [&] {
      return static_cast<int>(std::count_if(slots.begin(), slots.end(), [&](auto& s) { return s->client == client; }));
    };
    if (mine() >= limits.slots_per_client) {
      auto it = oldest_idle(true);
      if (it == slots.end()) return nullptr;
      evict(it);
    }
    if (static_cast<int>(slots.size()) >= limits.slots) {
      auto it = oldest_idle(false);
      if (it == slots.end()) return nullptr;
      evict(it);
    }
    auto s = std::make_shared<Slot>();
    s->fd = fd;
    s->client = client;
    slots.push_back(s);
    return s;
  }

  void leave(const std::shared_ptr<Slot>& s) {
    {
      std::lock_guard g(lock);
      if (!s->evicted) slots.remove(s);
    }
    ::close(s->fd);
  }

  // Marks the slot idle (true) or busy again (false); false when it was evicted meanwhile.
  bool set_idle(const std::shared_ptr<Slot>& s, bool idle) {
    std::lock_guard g(lock);
    if (s->evicted) return false;
    s->idle = idle;
    if (idle) s->idle_since = Clock::now();
    return true;
  }

  // Answers one request on a connection; false when the connection is to end.
  bool answer(int fd, const HttpHead& h, bool keep) {
    HttpAnswer a;
    if (h.method != "GET" && h.method != "HEAD") {
      a.status = 405;
    } else if (h.headers.count("content-length") || h.headers.count("transfer-encoding")) {
      a.status = 400;
      keep = false;
    } else {
      a = handler(h);
    }
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    std::uint64_t body = a.file_fd >= 0 ? a.length : a.text.size();
    bool has_length = false;
    for (auto& [k, v] : a.headers) {
      out += k + ": " + v + "\r\n";
      if (lower(k) == "content-length") has_length = true;
    }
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
    return ok && keep;
  }

  // Refuses with status, then reads away what the client still sends for a moment, so
  // closing does not reset the answer away.
  static void refuse_and_drain(int fd, int status) {
    std::string r = bare_answer(status);
    send_all(fd, r.data(), r.size());
    ::shutdown(fd, SHUT_WR);
    char chunk[4096];
    for (std::size_t drained = 0; drained < (1u << 20);) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }

  // The next head on a kept-alive connection: its first byte within the idle time, the
  // whole head within head_seconds of that. Empty optional when the connection is to end.
  std::optional<std::string> next_head(const std::shared_ptr<Slot>& s, std::string& buf) {
    int fd = s->fd;
    char chunk[4096];
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.idle_seconds);
    bool started = !buf.empty();
    if (started) deadline = Clock::now() + std::chrono::seconds(limits.head_seconds);
    if (!set_idle(s, !started)) return std::nullopt;
    for (;;) {
      auto end = buf.find("\r\n\r\n");
      if (end != std::string::npos && end <= kMaxHead) {
        if (!set_idle(s, false)) return std::nullopt;
        std::string head = buf.substr(0, end);
        buf.erase(0, end + 4);
        return head;
      }
      if (buf.size() > kMaxHead) {
        if (set_idle(s, false)) refuse_and_drain(fd, 431);
        return std::nullopt;
      }
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, ms_until(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buf.append(chunk, static_cast<std::size_t>(n));
      if (!started) {
        started = true;
        // Busy from its first byte: a trickling head no longer counts as idle.
        if (!set_idle(s, false)) return std::nullopt;
        deadline = Clock::now() + std::chrono::seconds(limits.head_seconds);
      }
    }
  }

  void serve(std::shared_ptr<Slot> s, HttpHead first, bool keep_first, std::string buf) {
    ignore_sigpipe_here();
    bool go_on = answer(s->fd, first, keep_first);
    while (go_on && !stopping) {
      auto head = next_head(s, buf);
      if (!head) break;
      HttpHead h;
      std::string version;
      if (!parse_head(*head, h, version)) break;
      if (int status = refusal(h)) {
        refuse_and_drain(s->fd, status);
        break;
      }
      bool keep = version == "HTTP/1.1" && lower(h.headers.count("connection") ? h.headers["connection"] : "") != "close";
      go_on = answer(s->fd, h, keep);
    }
    leave(s);
  }

  // Reads what a waiting connection has; false when it is done with (closed or handed on).
  bool on_readable(Waiting& w) {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(w.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return false;
      if (w.draining) {
        w.drained += static_cast<std::size_t>(n);
        if (w.drained > (1u << 20)) return false;
        continue;
      }
      w.buf.append(chunk, static_cast<std::size_t>(n));
      if (w.buf.find("\r\n\r\n") != std::string::npos || w.buf.size() > kMaxHead) break;
    }
    if (w.draining) return true;
    auto end = w.buf.find("\r\n\r\n");
    if (end == std::string::npos && w.buf.size() <= kMaxHead) return true;  // more to come
    auto start_draining = [&](int status) {
      std::string r = bare_answer(status);
      ::send(w.fd, r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ::shutdown(w.fd, SHUT_WR);
      w.draining = true;
      w.deadline = Clock::now() + std::chrono::seconds(1);
      return true;
    };
    if (end == std::string::npos || end > kMaxHead) return start_draining(431);
    HttpHead h;
    std::string version;
    if (!parse_head(w.buf.substr(0, end), h, version)) return false;
    if (int status = refusal(h)) return start_draining(status);
    auto slot = take_slot(w.fd, w.client);
    if (!slot) return start_draining(503);
    bool keep = version == "HTTP/1.1" && lower(h.headers.count("connection") ? h.headers["connection"] : "") != "close";
    std::string rest = w.buf.substr(end + 4);
    w.fd = -1;  // the worker owns it now
    std::thread([this, slot, h = std::move(h), keep, rest = std::move(rest)]() mutable {
      serve(slot, std::move(h), keep, std::move(rest));
    }).detach();
    return false;
  }

  void gate_loop() {
    ignore_sigpipe_here();
    std::list<Waiting> waiting;
    auto drop = [&](std::list<Waiting>::iterator it) {
      if (it->fd >= 0) ::close(it->fd);
      return waiting.erase(it);
    };
    std::vector<pollfd> fds;
    std::vector<std::list<Waiting>::iterator> order;
    for (;;) {
      fds.assign({{listener.get(), POLLIN, 0}, {wake[0], POLLIN, 0}});
      order.clear();
      Clock::time_point soonest = Clock::time_point::max();
      for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        fds.push_back({it->fd, POLLIN, 0});
        order.push_back(it);
        soonest = std::min(soonest, it->deadline);
      }
      int timeout = soonest == Clock::time_point::max() ? -1 : ms_until(soonest);
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
      if (fds[1].revents || stopping) break;
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (!fds[i + 2].revents) continue;
        if (!on_readable(*order[i])) drop(order[i]);
      }
      Clock::time_point now = Clock::now();
      for (auto it = waiting.begin(); it != waiting.end();) {
        // A head that hasn't come whole in time: the connection never gets a slot.
        if (it->deadline <= now) it = drop(it);
        else ++it;
      }
      if (fds[0].revents) {
        for (;;) {
          sockaddr_in peer{};
          socklen_t len = sizeof peer;
          int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == EMFILE || errno == ENFILE) {
              // Out of descriptors: the oldest waiting connection gives its own back.
              if (!waiting.empty()) drop(waiting.begin());
              else std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            break;
          }
          // The worker reads and writes with poll and blocking calls.
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
          Waiting w;
          w.fd = fd;
          w.client = peer.sin_addr.s_addr;
          w.deadline = Clock::now() + std::chrono::seconds(limits.head_seconds);
          waiting.push_back(std::move(w));
          int of_client = 0;
          for (auto& x : waiting)
            if (x.client == waiting.back().client) ++of_client;
          if (of_client > limits.waiting_per_client) {
            auto it = std::find_if(waiting.begin(), waiting.end(), [&](auto& x) { return x.client == waiting.back().client; });
            drop(it);
          }
          if (static_cast<int>(waiting.size()) > limits.waiting) drop(waiting.begin());
        }
      }
      waiting_now = static_cast<int>(waiting.size());
    }
    while (!waiting.empty()) drop(waiting.begin());
    waiting_now = 0;
  }
};

std::unique_ptr<LoopbackServer> LoopbackServer::start(Handler handler, std::string* error) {
  return start(std::move(handler), nullptr, LoopbackLimits{}, error);
}

std::unique_ptr<LoopbackServer> LoopbackServer::start(Handler handler, Admit admit, LoopbackLimits limits,
                                                      std::string* error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = os_error_text(errno);
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (error) *error = os_error_text(errno);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<LoopbackServer> s(new LoopbackServer());
  // The state lives as long as the process: connection threads may outlast the server object.
  // A list for the whole run holds every one, so none is ever freed under a thread.
  static std::mutex kept_lock;
  static auto* kept = new std::vector<std::shared_ptr<Impl>>();
  s->impl_ = std::make_shared<Impl>();
  {
    std::lock_guard g(kept_lock);
    kept->push_back(s->impl_);
  }
  s->impl_->handler = std::move(handler);
  s->impl_->admit = std::move(admit);
  s->impl_->limits = limits;
  s->impl_->listener = UniqueFd(fd);
  s->port_ = ntohs(addr.sin_port);
  s->impl_->host = "127.0.0.1:" + std::to_string(s->port_);
  if (::pipe2(s->impl_->wake, O_CLOEXEC) != 0) {
    if (error) *error = os_error_text(errno);
    return nullptr;
  }
  s->impl_->gate = std::thread([impl = s->impl_.get()] { impl->gate_loop(); });
  return s;
}

LoopbackServer::~LoopbackServer() {
  if (!impl_) return;
  impl_->stopping = true;
  char b = 1;
  ssize_t w = ::write(impl_->wake[1], &b, 1);
  (void)w;
  if (impl_->gate.joinable()) impl_->gate.join();
  // The gate was the only user of the listening socket and the wake pipe: the port is let go
  // (connections already taken keep being served).
  impl_->listener = UniqueFd();
  for (int& fd : impl_->wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

int LoopbackServer::open_connections() const {
  std::lock_guard g(impl_->lock);
  return static_cast<int>(impl_->slots.size());
}

int LoopbackServer::waiting_connections() const { return impl_->waiting_now.load(); }

}  // namespace qm::platform
