// A loopback stand-in for Mozilla's translation model storage: a models.json
// and gzip files made from test bytes, with per-file faults and a request log.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::fakes {

struct ModelFileFaults {
  bool head_refused = false;   // HEAD answers 405
  bool no_length = false;      // the body is sent chunked, without Content-Length
  bool truncated = false;      // the connection ends half way through the gzip bytes
  bool corrupt = false;        // the gzip bytes are damaged after the header
  int status = 200;            // an error status for GET
  int chunk_delay_ms = 0;      // the body goes out in 16 KiB pieces this far apart
};

class FakeModelHost {
 public:
  FakeModelHost();
  ~FakeModelHost();
  std::string base_url() const;   // http://127.0.0.1:PORT/files
  std::string list_url() const;   // http://127.0.0.1:PORT/db/models.json
  // The list's body and status.
  void set_list(std::string body, int status = 200, std::string content_type = "application/json");
  // Serves files/<name>.gz holding gzip(plain); answers its file spec.
  nlohmann::json add_file(const std::string& name, const std::string& plain);
  // Serves files/<name>.gz with these exact bytes.
  void set_raw(const std::string& name, std::string gz);
  void set_faults(const std::string& name, ModelFileFaults faults);
  std::size_t gz_size(const std::string& name) const;
  // Body bytes handed to the connection for the file, over every request.
  std::size_t bytes_sent(const std::string& name) const;
  std::vector<std::string> log() const;  // "GET /files/x.gz", "HEAD /files/x.gz", ...
  std::size_t count(const std::string& method_and_path) const;
  void clear_log();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(const std::string& bytes);

}  // namespace qm::fakes
