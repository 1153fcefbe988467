// The local media server's request core: the files the pages may load
// (admitted by key), the range rule, content types, and the loopback front
// end for video and audio (WebKit's media elements cannot play a custom scheme).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/loopback_http.h"

namespace qm {
class Dispatcher;
}

namespace qm::downloads {

namespace fs = std::filesystem;

// Adds path (once) to the files that may be served; answers its key "<32 random hex digits>.ext"
// ("" when no randomness could be had: nothing is served then).
std::string admit_local_file(const fs::path& path, const std::string& ext);
std::optional<fs::path> local_file_of(const std::string& key);
std::optional<std::string> allow_local_video(const std::string& path);
std::optional<std::string> local_thumbnail(const std::string& path);
std::string media_content_type(const std::string& ext);

struct WantedRange {
  bool satisfiable = true;
  std::uint64_t start = 0, last = 0;  // inclusive
};
// The bytes a Range header asks for of a file of size bytes (whole ranges;
// numbers that overflow 64 bits count as no valid range).
WantedRange wanted_range(const std::optional<std::string>& header, std::uint64_t size);

// The answer to GET /<token>/<key> on the loopback front end.
platform::HttpAnswer answer_media_request(const platform::HttpHead& head, const std::string& token,
                                          const std::string& app_origin);
// The answer for key (its file, the range asked for), with the CORS header
// naming allow_origin when given: the core under both front ends.
platform::HttpAnswer answer_local_file(const std::string& key, const platform::HttpHead& head,
                                       const std::optional<std::string>& allow_origin);
// The answer to a qmfile://localhost/<key> request (leading "/" of the path dropped).
platform::HttpAnswer answer_file_scheme(const platform::HttpHead& head);
// Registers the qmfile scheme (pictures and fetches) before the shell starts.
void register_file_scheme();
// Starts the loopback front end once (before the windows); its address base
// "http://127.0.0.1:PORT/<token>/" for keys, or nothing when it cannot listen.
std::optional<std::string> start_media_server();
std::optional<std::string> media_base();

void register_media_commands(Dispatcher& d);

}  // namespace qm::downloads
