// A small HTTP/1.1 server on 127.0.0.1 for the app's own pages: an
// ephemeral port, an exact Host check, keep-alive, bounded request heads,
// and file bodies sent with sendfile. A connection takes one of the server's
// slots only once a whole request head has come within a few seconds and the
// server's admit test accepts it (the app's pages carry a token in every
// address): connections that send nothing, trickle, or guess cost a slot
// nothing and are closed. When the slots run short, connections kept alive
// and waiting for their next request give way first; each client address
// holds only a few. A client that leaves mid-answer ends only its own connection.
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

struct LoopbackLimits {
  int slots = 64;             // connections being answered or kept alive between requests
  int slots_per_client = 16;  // of those, for one client address
  int head_seconds = 5;       // a head must be whole this long after the connection (or its first byte) came
  int idle_seconds = 30;      // a kept-alive connection waits this long for its next request
  int waiting = 512;          // connections whose first head has not come yet; the oldest go beyond this
  int waiting_per_client = 64;
};

class LoopbackServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpHead&)>;
  // Whether a head that passed the Host check is one this server answers at all;
  // a refused head is answered 404 and its connection closed, holding no slot.
  using Admit = std::function<bool(const HttpHead&)>;
  static constexpr std::size_t kMaxHead = 16 * 1024;

  // Listens on 127.0.0.1 at a port the system picks; nothing when it cannot.
  static std::unique_ptr<LoopbackServer> start(Handler handler, std::string* error);
  static std::unique_ptr<LoopbackServer> start(Handler handler, Admit admit, LoopbackLimits limits,
                                               std::string* error);
  ~LoopbackServer();
  int port() const { return port_; }
  std::string origin() const;  // http://127.0.0.1:PORT
  int open_connections() const;     // connections holding a slot
  int waiting_connections() const;  // connections not admitted yet

 private:
  LoopbackServer() = default;
  struct Impl;
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace qm::platform
