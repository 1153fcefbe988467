// A loopback HTTP server for tests: routes by method and path, per-route
// failures, latency, gzip, and a log of every request it saw.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::fakes {

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without '?'
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string header(const std::string& lower_name) const;
  std::string param(const std::string& name) const;  // decoded query parameter
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  std::multimap<std::string, std::string> headers;
  int delay_ms = 0;
  bool gzip = false;  // send the body gzip-encoded
  bool precompressed = false;  // the body is gzip-encoded already: sent as it is
};

using RouteFn = std::function<Response(const Request&)>;

std::string gzip_bytes(const std::string& plain);

class FakeHttp {
 public:
  // threads: requests served at once (each sleeps through its latency on one).
  explicit FakeHttp(int threads = 64);
  ~FakeHttp();  // stops first
  // Stops serving and waits for the requests being served to end; once only.
  // An owner whose routes use its own members stops before they go.
  void stop();
  FakeHttp(const FakeHttp&) = delete;
  FakeHttp& operator=(const FakeHttp&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // http://127.0.0.1:PORT

  // Exact path; a later route for the same method and path replaces the earlier one.
  void route(const std::string& method, const std::string& path, RouteFn fn);
  // Every path starting with prefix that has no exact route.
  void route_prefix(const std::string& method, const std::string& prefix, RouteFn fn);
  // Answer status (with an empty body) on this path until cleared with 0.
  void fail(const std::string& path, int status);
  // Latency added to every answer.
  void set_latency_ms(int ms) { latency_ms_ = ms; }

  std::vector<Request> log() const;
  std::size_t count(const std::string& path) const;
  void clear_log();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::atomic<int> latency_ms_{0};
};

}  // namespace qm::fakes
