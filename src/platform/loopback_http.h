// A small HTTP/1.1 server on 127.0.0.1 for the app's own pages: an
// ephemeral port, an exact Host check, keep-alive, bounded request heads,
// connections and idle time, and file bodies sent with sendfile. A client
// that leaves mid-answer ends only its own connection.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

struct HttpHead {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names lower-cased; a repeated header keeps its first value
};

struct HttpAnswer {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  // The body: bytes of a file from offset, length long (file_fd owned and closed by the server), or text.
  int file_fd = -1;
  std::uint64_t offset = 0, length = 0;
  std::string text;
};

class LoopbackServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpHead&)>;
  static constexpr std::size_t kMaxHead = 16 * 1024;
  static constexpr int kMaxConnections = 64;
  static constexpr int kIdleSeconds = 30;

  // Listens on 127.0.0.1 at a port the system picks; nothing when it cannot.
  static std::unique_ptr<LoopbackServer> start(Handler handler, std::string* error);
  ~LoopbackServer();
  int port() const { return port_; }
  std::string origin() const;  // http://127.0.0.1:PORT
  int open_connections() const;

 private:
  LoopbackServer() = default;
  struct Impl;
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace qm::platform
