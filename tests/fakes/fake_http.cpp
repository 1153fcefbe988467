/*
 * Runs an httplib server on a loopback port in a thread of its own and sends GET and POST requests
 * through one handler. The handler copies the request, logs it and picks a route under the mutex,
 * then runs the route, sleeps and writes the answer with the mutex released. A route may therefore
 * call log() or clear_log() itself, and routes may be added while the server runs.
 */
#include "fakes/fake_http.h"

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>

namespace qm::fakes {

// An absent header and an empty one look the same to the caller. The name has to come in lower
// case, as the handler below stores it.
std::string Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::param(const std::string& name) const {
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string gzip_bytes(const std::string& plain) {
  z_stream zs{};
  // 15 is zlib's largest window (32 KiB); the added 16 asks for a gzip header and trailer, which
  // Content-Encoding: gzip needs, in place of zlib's own wrapper.
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst case, so one deflate call with Z_FINISH takes the whole input and
  // no loop is needed; total_out then trims the rest.
  std::string out(deflateBound(&zs, plain.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

namespace {

// The library listens with a backlog of 5, so a burst of clients (a page that
// loads every channel at once) waits out SYN retries. Listening again on the
// same socket raises the backlog.
void widen_backlog(int port) {
  // Tries descriptor numbers in turn: those that are no listening socket fail the first test, and
  // the port picks ours among the others.
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in addr{};
    socklen_t alen = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0 || addr.sin_family != AF_INET) continue;
    if (ntohs(addr.sin_port) == port) {
      ::listen(fd, 4096);
      return;
    }
  }
}

}  // namespace

// The mutex guards both route tables, the failures and the log.
struct FakeHttp::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex lock;
  std::map<std::pair<std::string, std::string>, RouteFn> exact;
  std::vector<std::tuple<std::string, std::string, RouteFn>> prefixes;
  std::map<std::string, int> failures;
  std::vector<Request> log;
};

FakeHttp::FakeHttp(int threads) : impl_(std::make_unique<Impl>()) {
  auto handle = [this](const httplib::Request& hreq, httplib::Response& hres) {
    Request req;
    req.method = hreq.method;
    req.path = hreq.path;
    auto q = hreq.target.find('?');
    if (q != std::string::npos) req.query = hreq.target.substr(q + 1);
    req.body = hreq.body;
    for (auto& [k, v] : hreq.headers) {
      std::string lk = k;
      std::transform(lk.begin(), lk.end(), lk.begin(), [](unsigned char c) { return std::tolower(c); });
      req.headers.emplace(lk, v);
    }
    RouteFn fn;
    int fail_status = 0;
    {
      // Logging comes before the route runs, so count() already includes a request that is still
      // being served or delayed, and one that fail() answers.
      std::lock_guard g(impl_->lock);
      impl_->log.push_back(req);
      if (auto f = impl_->failures.find(req.path); f != impl_->failures.end()) fail_status = f->second;
      if (auto it = impl_->exact.find({req.method, req.path}); it != impl_->exact.end()) {
        fn = it->second;
      } else {
        // The longest matching prefix wins: for /embed/x, "/embed/" (7) beats "/" (1) in either
        // order of registration. With >=, the later of two equal prefixes wins.
        size_t best = 0;
        for (auto& [m, prefix, f] : impl_->prefixes) {
          if (m == req.method && req.path.rfind(prefix, 0) == 0 && prefix.size() >= best) {
            best = prefix.size();
            fn = f;
          }
        }
      }
    }
    Response res;
    if (fail_status) {
      res.status = fail_status;
      res.body = "";
    } else if (fn) {
      res = fn(req);
    } else {
      res.status = 404;
      res.body = "not found";
      res.content_type = "text/plain";
    }
    // Failures and 404s are delayed too, and the sleep holds one pool thread.
    int delay = res.delay_ms + latency_ms_.load();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    hres.status = res.status;
    for (auto& [k, v] : res.headers) hres.set_header(k, v);
    if (res.gzip || res.precompressed) {
      // The server would encode a text body once more for a client that accepts gzip.
      const_cast<httplib::Request&>(hreq).headers.erase("Accept-Encoding");
      hres.set_header("Content-Encoding", "gzip");
      // With both flags set precompressed wins, so the body is not zipped twice.
      hres.set_content(res.precompressed ? res.body : gzip_bytes(res.body), res.content_type);
    } else {
      hres.set_content(res.body, res.content_type);
    }
  };
  impl_->server.Get(".*", handle);
  impl_->server.Post(".*", handle);
  impl_->server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  widen_backlog(port_);
  // The constructor waits until the server runs, so a client can connect as soon as it returns.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// After an explicit stop() the thread is no longer joinable, so this second call passes over the
// join.
FakeHttp::~FakeHttp() { stop(); }

void FakeHttp::stop() {
  impl_->server.stop();
  // The listening thread ends once the pool has finished every request it took.
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeHttp::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttp::route(const std::string& method, const std::string& path, RouteFn fn) {
  std::lock_guard g(impl_->lock);
  impl_->exact[{method, path}] = std::move(fn);
}

void FakeHttp::route_prefix(const std::string& method, const std::string& prefix, RouteFn fn) {
  std::lock_guard g(impl_->lock);
  impl_->prefixes.emplace_back(method, prefix, std::move(fn));
}

void FakeHttp::fail(const std::string& path, int status) {
  std::lock_guard g(impl_->lock);
  if (status == 0) impl_->failures.erase(path);
  else impl_->failures[path] = status;
}

// Hands out a copy, which the caller can walk while more requests arrive.
std::vector<Request> FakeHttp::log() const {
  std::lock_guard g(impl_->lock);
  return impl_->log;
}

// Counts by path alone: /a?x=1 and /a?x=2, by GET or POST, all count for /a.
std::size_t FakeHttp::count(const std::string& path) const {
  std::lock_guard g(impl_->lock);
  return static_cast<std::size_t>(
      std::count_if(impl_->log.begin(), impl_->log.end(), [&](const Request& r) { return r.path == path; }));
}

void FakeHttp::clear_log() {
  std::lock_guard g(impl_->lock);
  impl_->log.clear();
}

}  // namespace qm::fakes
