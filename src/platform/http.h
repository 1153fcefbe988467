// A small HTTP client over libcurl: one GET or POST with fixed headers, an
// overall time limit, a redirect limit, no proxy, gzip, and a cap on the
// body counted after decompression. TLS certificates are always verified.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::platform {

struct HttpOptions {
  std::chrono::milliseconds timeout{20000};  // connect, send and receive together
  long max_redirects = 5;
  bool gzip = true;                      // ask for gzip and decode it
  std::size_t max_body = 10u * 1024 * 1024;  // decoded bytes
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // POST only
  // Called once, on the calling thread, before the first byte of the reply's
  // body is kept; it may wait (the transfer waits with it).
  std::function<void()> before_body;
  // Non-empty: redirects are followed only to addresses on this origin
  // ("https://host[:port]"); a redirect anywhere else fails the request as a
  // transport failure, so what the request carries (a session) stays there.
  std::string redirect_origin;
};

struct HttpResponse {
  enum class Outcome {
    ok,          // a whole reply was read
    transport,   // no reply: connection, name lookup, TLS, time-out, redirects
    read,        // a reply arrived but its body could not be read
    too_large,   // a reply arrived and its body went over max_body
  };
  Outcome outcome = Outcome::transport;
  int status = 0;     // the final reply's status; 0 when none arrived
  std::string body;   // decoded bytes, as received (possibly cut short on failure)
  std::string error;  // the client's description of a failure
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  const HttpOptions& options() const { return options_; }
  // Safe from any number of threads at once.
  HttpResponse perform(const HttpRequest& request) const;

 private:
  HttpResponse perform_one(const HttpRequest& request, long max_redirects, std::string* redirect_url) const;
  HttpOptions options_;
};

// The text of a finished read handed back, so that the next replies fill
// memory already in place instead of fresh pages: a burst of megabyte pages
// then costs no page faults and no regrowth. At most a few are kept, each
// emptied; release_body_buffers frees them (once a burst is over).
void recycle_body(std::string&& body);
// Frees them, and the compressed replies' buffers and decoders the client keeps the same way.
void release_body_buffers();
// The bodies, and the compressed replies' buffers, kept now (for tests).
std::size_t kept_body_buffers();
std::size_t kept_packed_buffers();
// Closes the connections kept open between requests: the next requests connect
// anew (benchmarks time a first round this way).
void close_idle_connections();

// A GET whose body goes to a sink chunk by chunk, never held whole: for
// programs and archives. Redirects are followed; a status that is not 2xx
// is a failed request, so an error page is never taken for the file.
struct StreamOptions {
  std::chrono::milliseconds connect_timeout{20000};
  std::chrono::seconds stall{60};  // no data for this long ends the transfer
  long max_redirects = 10;
  std::string user_agent = "Quillmoor";
  std::string redirect_protocols = "http,https";  // curl's list, e.g. "https"
  std::vector<std::pair<std::string, std::string>> headers;
  bool head = false;  // a HEAD request: on_answer only, no body
};
struct StreamResult {
  enum class Outcome {
    ok,           // the whole body reached the sink
    request,      // no usable answer: connection, time-out, redirects, an error status
    interrupted,  // the body stopped part way
    sink,         // the sink refused a chunk
  };
  Outcome outcome = Outcome::request;
  int status = 0;
  std::string error;  // the client's description
};
// on_answer: once, when the final answer's headers are in, with its status and
// its Content-Length header as sent ("" when absent); on_chunk: each piece of
// the body, false to stop. Safe from any thread.
StreamResult stream_get(const std::string& url, const StreamOptions& options,
                        const std::function<void(int status, const std::string& content_length)>& on_answer,
                        const std::function<bool(const char* data, std::size_t size)>& on_chunk);

// The client's description of a failure without the time it took ("after 2 ms",
// "after 20001 milliseconds"): the same failure reads the same on a fast or a
// loaded machine, so the pages can say it once for many channels.
std::string failure_text(std::string_view described);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Percent-encodes everything but ASCII letters, digits and "-._~".
std::string url_encode(std::string_view text);

}  // namespace qm::platform
