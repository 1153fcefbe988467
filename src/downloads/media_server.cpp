/*
 * Hands out random keys for local media files and answers HTTP requests for those keys with byte
 * ranges. A file gets in through admit_local_file, which the two commands here reach after
 * checking the path; a request then turns its key back into a path through local_file_of. Requests
 * come in by the loopback server or by the qmfile scheme, and both end in answer_local_file, which
 * opens the file and lets wanted_range pick the bytes. Two pieces of state are shared between
 * threads, the key list and the running server, each behind its own mutex.
 */
#include "downloads/media_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/dispatcher.h"
#include "downloads/rules.h"
#include "platform/app.h"
#include "platform/bridge_js.h"
#include "platform/random.h"

namespace qm::downloads {
namespace {

std::mutex files_lock;
// Callers hold files_lock for as long as they use the reference. The vector is allocated once and
// not freed, so a thread still answering a request while the process exits finds it intact.
std::vector<std::pair<std::string, fs::path>>& local_files() {
  static auto* v = new std::vector<std::pair<std::string, fs::path>>();
  return *v;
}

bool is_video_ext(const std::string& e) { return e == "mp4" || e == "webm" || e == "mkv" || e == "mov" || e == "m4v"; }
bool is_audio_ext(const std::string& e) { return e == "m4a" || e == "mp3" || e == "opus" || e == "ogg"; }

bool visible_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

// Reads a decimal number with one optional leading "+"; any other character, an empty text or a
// value past 64 bits gives nothing.
std::optional<std::uint64_t> read_u64(std::string s) {
  s = trim(s);
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161 a next digit of 5 still
    // fits, giving the largest 64-bit value, while a 6 lowers the limit to ...160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::mutex server_lock;
std::unique_ptr<platform::LoopbackServer>& server() {
  static auto* s = new std::unique_ptr<platform::LoopbackServer>();
  return *s;
}
std::string& server_base() {
  static auto* b = new std::string();
  return *b;
}

}  // namespace

// A path already in the list keeps its first key, and ext is then ignored. The lookup and the
// insert share one lock, so two threads admitting the same path get the same key.
std::string admit_local_file(const fs::path& path, const std::string& ext) {
  std::lock_guard g(files_lock);
  auto& files = local_files();
  for (auto& [key, p] : files)
    if (p == path) return key;
  // Random, so no page can tell which files have keys by trying them in turn.
  std::string token = platform::random_token();
  if (token.empty()) return "";
  std::string key = token + "." + ext;
  files.emplace_back(key, path);
  return key;
}

// Returns a copy, because the vector may grow and move its elements once the lock is released.
std::optional<fs::path> local_file_of(const std::string& key) {
  std::lock_guard g(files_lock);
  for (auto& [k, p] : local_files())
    if (k == key) return p;
  return std::nullopt;
}

std::optional<std::string> allow_local_video(const std::string& path) {
  std::string ext = media_extension(path);
  std::error_code ec;
  if (!is_video_ext(ext) || !fs::is_regular_file(path, ec)) return std::nullopt;
  std::string key = admit_local_file(path, ext);
  if (key.empty()) return std::nullopt;
  return key;
}

// The media file itself is not checked, just its extension; what must exist is the picture that
// thumbnail_path names for it.
std::optional<std::string> local_thumbnail(const std::string& path) {
  std::string ext = media_extension(path);
  if (!is_video_ext(ext) && !is_audio_ext(ext)) return std::nullopt;
  fs::path pic = thumbnail_path(path);
  std::error_code ec;
  if (!fs::is_regular_file(pic, ec)) return std::nullopt;
  std::string key = admit_local_file(pic, "jpg");
  if (key.empty()) return std::nullopt;
  return key;
}

std::string media_content_type(const std::string& e) {
  if (e == "mp4" || e == "m4v") return "video/mp4";
  if (e == "webm") return "video/webm";
  if (e == "mkv") return "video/x-matroska";
  if (e == "mov") return "video/quicktime";
  if (e == "jpg") return "image/jpeg";
  if (e == "mp3") return "audio/mpeg";
  if (e == "m4a") return "audio/mp4";
  if (e == "opus" || e == "ogg") return "audio/ogg";
  return "application/octet-stream";
}

// Malformed headers fall back to the whole file, while well-formed ones outside the file are
// unsatisfiable. For a size of 1000, "bytes=200-499" gives 200 to 499, "bytes=200-" gives 200 to
// 999, "bytes=-300" gives 700 to 999, and "bytes=x-5" gives 0 to 999.
WantedRange wanted_range(const std::optional<std::string>& header, std::uint64_t size) {
  WantedRange w;
  std::uint64_t top = size == 0 ? 0 : size - 1;
  std::uint64_t start = 0, end = top;
  if (header && visible_ascii(*header)) {
    std::string v = trim(*header);
    if (v.rfind("bytes=", 0) == 0) {
      // Keeps the first range of a comma-separated list. The prefix has matched, so a comma can't
      // sit before position 6 and the subtraction doesn't wrap.
      std::string first = v.substr(6, v.find(',') == std::string::npos ? std::string::npos : v.find(',') - 6);
      auto dash = first.find('-');
      if (dash != std::string::npos) {
        std::string a = trim(first.substr(0, dash)), b = trim(first.substr(dash + 1));
        auto na = a.empty() ? std::nullopt : read_u64(a);
        auto nb = b.empty() ? std::nullopt : read_u64(b);
        // An empty side is allowed; a side with text that isn't a number spoils the range and
        // leaves the defaults of the whole file.
        bool bad = (!a.empty() && !na) || (!b.empty() && !nb);
        if (!bad) {
          if (na && nb) {
            start = *na;
            end = *nb;
          } else if (na) {
            start = *na;
          } else if (nb) {
            // A suffix longer than the file means all of it. A suffix of 0 sets start to size,
            // which the check below rejects.
            start = *nb > size ? 0 : size - *nb;
          }
        }
      }
    }
  }
  // An empty file has no byte to name, so it is unsatisfiable even without a header.
  if (size == 0 || start >= size || end < start) {
    w.satisfiable = false;
    return w;
  }
  // The whole range asked for: WebKit reads a 206's length as the file's size.
  w.start = start;
  // An end past the file is cut to its last byte: "bytes=900-5000" of 1000 bytes ends at 999.
  w.last = std::min(end, top);
  return w;
}

platform::HttpAnswer answer_media_request(const platform::HttpHead& head, const std::string& token,
                                          const std::string& app_origin) {
  std::string prefix = "/" + token + "/";
  if (head.target.compare(0, prefix.size(), prefix) != 0) return platform::HttpAnswer{};
  std::string key = head.target.substr(prefix.size());
  // The query is dropped, so a page may add one to the address without missing the key.
  if (auto q = key.find('?'); q != std::string::npos) key.resize(q);
  auto origin = head.headers.find("origin");
  // Exact match with the app's origin; for other origins the answer carries no CORS header.
  bool ours = origin != head.headers.end() && origin->second == app_origin;
  return answer_local_file(key, head, ours ? std::optional<std::string>(app_origin) : std::nullopt);
}

platform::HttpAnswer answer_file_scheme(const platform::HttpHead& head) {
  std::string key = head.target;
  // Drops all leading slashes; a target of slashes alone leaves an empty key.
  key.erase(0, key.find_first_not_of('/') == std::string::npos ? key.size() : key.find_first_not_of('/'));
  // Only the app's pages can read what the scheme answers: WebKit's own CORS check sees this origin.
  return answer_local_file(key, head, std::string(platform::kAppOrigin));
}

// The open descriptor leaves with the answer in file_fd on success. The 416 path closes it here,
// and the 404 paths return before one is held.
platform::HttpAnswer answer_local_file(const std::string& key, const platform::HttpHead& head,
                                       const std::optional<std::string>& allow_origin) {
  platform::HttpAnswer a;
  a.status = 404;
  auto path = local_file_of(key);
  if (!path) return a;
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return a;
  struct stat st {};
  // A failed fstat or something other than a regular file counts as size 0, which ends in a 416
  // below.
  std::uint64_t size = (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? static_cast<std::uint64_t>(st.st_size) : 0;
  auto it = head.headers.find("range");
  std::optional<std::string> range;
  if (it != head.headers.end()) range = it->second;
  auto cors = [&] {
    if (allow_origin) a.headers.emplace_back("Access-Control-Allow-Origin", *allow_origin);
  };
  WantedRange w = wanted_range(range, size);
  if (!w.satisfiable) {
    ::close(fd);
    a.status = 416;
    a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    cors();
    return a;
  }
  std::string ext = media_extension(*path);
  a.headers.emplace_back("Content-Type", media_content_type(ext));
  cors();
  a.headers.emplace_back("Accept-Ranges", "bytes");
  // A Range header makes the answer a 206 even when it covers the whole file.
  bool partial = range || w.start != 0 || w.last + 1 != size;
  if (partial) {
    a.status = 206;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(w.start) + "-" + std::to_string(w.last) + "/" +
                                                std::to_string(size));
  } else {
    a.status = 200;
  }
  a.file_fd = fd;
  a.offset = w.start;
  // Both ends are inclusive, hence the 1: bytes 200 to 499 are 300 bytes.
  a.length = w.last - w.start + 1;
  return a;
}

// The lock is held throughout, so concurrent calls start one server and share its base. The
// request handler works from its own copy of the token and doesn't need this lock. A failed start
// stores nothing, and a later call tries again with a new token.
std::optional<std::string> start_media_server() {
  std::lock_guard g(server_lock);
  if (server()) return server_base();
  std::string token = platform::random_token();
  if (token.empty()) return std::nullopt;
  std::string app_origin = platform::kAppOrigin;
  std::string err;
  // Only a request that carries this run's token gets a slot: connections that
  // guess, say nothing or trickle are closed without holding one.
  std::string prefix = "/" + token + "/";
  auto s = platform::LoopbackServer::start(
      [token, app_origin](const platform::HttpHead& h) { return answer_media_request(h, token, app_origin); },
      [prefix](const platform::HttpHead& h) { return h.target.compare(0, prefix.size(), prefix) == 0; },
      platform::LoopbackLimits{}, &err);
  if (!s) return std::nullopt;
  server_base() = s->origin() + "/" + token + "/";
  platform::set_page_media_base(server_base());
  server() = std::move(s);
  return server_base();
}

void register_file_scheme() { platform::register_file_scheme("qmfile", answer_file_scheme); }

std::optional<std::string> media_base() {
  std::lock_guard g(server_lock);
  if (!server()) return std::nullopt;
  return server_base();
}

void register_media_commands(Dispatcher& d) {
  d.add("allow_local_video", Runs::task, [](Call& c) -> ojson {
    auto k = allow_local_video(c.path("path").string());
    return k ? ojson(*k) : ojson(nullptr);
  });
  d.add("local_thumbnail", Runs::task, [](Call& c) -> ojson {
    auto k = local_thumbnail(c.path("path").string());
    return k ? ojson(*k) : ojson(nullptr);
  });
}

}  // namespace qm::downloads
