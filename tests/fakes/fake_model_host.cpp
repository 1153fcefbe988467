/*
 * Serves a JSON list and gzip files from memory over loopback HTTP, with faults that a test sets
 * per file. The file handler copies the bytes and faults under the mutex, then streams without it,
 * so a slow download blocks neither the setters nor other requests. A change therefore reaches
 * later requests, not one already streaming.
 */
#include "fakes/fake_model_host.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/fake_http.h"

namespace qm::fakes {

// SHA-256 gives 32 bytes, so 64 lower-case digits, the high half of each byte first: 0xa7 becomes
// "a7".
std::string sha256_hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  static const char* hx = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hx[d[i] >> 4];
    out += hx[d[i] & 15];
  }
  return out;
}

struct FakeModelHost::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex lock;
  std::string list_body = "{}";
  int list_status = 200;
  std::string list_type = "application/json";
  std::map<std::string, std::string> files;  // name -> gz bytes
  std::map<std::string, ModelFileFaults> faults;
  std::vector<std::string> log;
  // Shared atomics, because providers add to them without the mutex after the handler has
  // returned.
  std::map<std::string, std::shared_ptr<std::atomic<std::size_t>>> sent;
};

FakeModelHost::FakeModelHost() : impl_(std::make_unique<Impl>()) {
  Impl* im = impl_.get();
  im->server.Get("/db/models.json", [im](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard g(im->lock);
    im->log.push_back(req.method + " " + req.path);
    res.status = im->list_status;
    res.set_content(im->list_body, im->list_type);
  });
  // The name may hold slashes: /files/enfr/model.bin.gz looks up "enfr/model.bin".
  im->server.Get(R"(/files/(.+)\.gz)", [im](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    std::string gz;
    ModelFileFaults f;
    std::shared_ptr<std::atomic<std::size_t>> sent;
    {
      std::lock_guard g(im->lock);
      im->log.push_back(req.method + " " + req.path);
      auto it = im->files.find(name);
      if (it == im->files.end()) {
        res.status = 404;
        return;
      }
      gz = it->second;
      if (auto ft = im->faults.find(name); ft != im->faults.end()) f = ft->second;
      auto& counter = im->sent[name];
      if (!counter) counter = std::make_shared<std::atomic<std::size_t>>(0);
      sent = counter;
    }
    // httplib sends HEAD requests to Get handlers, so both methods arrive here. The status fault
    // below applies to HEAD as well.
    if (req.method == "HEAD" && f.head_refused) {
      res.status = 405;
      return;
    }
    if (f.status != 200) {
      res.status = f.status;
      res.set_content("error", "text/plain");
      return;
    }
    // Starts past the fixed 10-byte gzip header and spares the 8-byte trailer with checksum and
    // length. In 100 bytes it flips those at 12, 19 and so on up to 89. The size test also keeps
    // gz.size() - 8 from wrapping.
    if (f.corrupt && gz.size() > 20) {
      for (std::size_t i = 12; i < gz.size() - 8; i += 7) gz[i] = static_cast<char>(gz[i] ^ 0x5a);
    }
    auto body = std::make_shared<std::string>(std::move(gz));
    // Only the bytes sent are halved; the length announced below stays the full one, so the client
    // can tell that the body was cut short.
    std::size_t limit = f.truncated ? body->size() / 2 : body->size();
    int delay = f.chunk_delay_ms;
    auto provide = [body, limit, delay, sent](std::size_t offset, httplib::DataSink& sink) {
      // Returning false breaks the transfer off, which is how a truncated file ends. The first
      // piece goes out without delay.
      if (offset >= limit) return false;
      if (delay > 0 && offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      std::size_t n = std::min<std::size_t>(16384, limit - offset);
      if (!sink.write(body->data() + offset, n)) return false;
      *sent += n;
      return true;
    };
    if (f.no_length) {
      res.set_chunked_content_provider("application/gzip", [provide, limit, body](std::size_t offset, httplib::DataSink& sink) {
        // done() writes the closing chunk, so it is reached only when the whole body went out. A
        // truncated body fails in provide first and ends without one.
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return provide(offset, sink);
      });
    } else {
      res.set_content_provider(body->size(), "application/gzip",
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
  });
  im->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  im->port = im->server.bind_to_any_port("127.0.0.1");
  im->thread = std::thread([im] { im->server.listen_after_bind(); });
  while (!im->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeModelHost::~FakeModelHost() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeModelHost::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/files"; }
std::string FakeModelHost::list_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/db/models.json";
}

void FakeModelHost::set_list(std::string body, int status, std::string content_type) {
  std::lock_guard g(impl_->lock);
  impl_->list_body = std::move(body);
  impl_->list_status = status;
  impl_->list_type = std::move(content_type);
}

// Size and hash describe the plain bytes, to be checked after unzipping; the path is relative to
// base_url().
nlohmann::json FakeModelHost::add_file(const std::string& name, const std::string& plain) {
  set_raw(name, gzip_bytes(plain));
  return {{"path", name + ".gz"}, {"uncompressedSize", plain.size()}, {"uncompressedHash", sha256_hex(plain)}};
}

// The bytes are not checked to be gzip. Faults and the sent count of the name stay.
void FakeModelHost::set_raw(const std::string& name, std::string gz) {
  std::lock_guard g(impl_->lock);
  impl_->files[name] = std::move(gz);
}

// Faults last until set again; a default ModelFileFaults clears them. They may be set before the
// file exists.
void FakeModelHost::set_faults(const std::string& name, ModelFileFaults faults) {
  std::lock_guard g(impl_->lock);
  impl_->faults[name] = faults;
}

std::size_t FakeModelHost::gz_size(const std::string& name) const {
  std::lock_guard g(impl_->lock);
  auto it = impl_->files.find(name);
  return it == impl_->files.end() ? 0 : it->second.size();
}

std::size_t FakeModelHost::bytes_sent(const std::string& name) const {
  std::lock_guard g(impl_->lock);
  auto it = impl_->sent.find(name);
  return it == impl_->sent.end() ? 0 : it->second->load();
}

std::vector<std::string> FakeModelHost::log() const {
  std::lock_guard g(impl_->lock);
  return impl_->log;
}

// Compares the whole entry, so GET and HEAD of one file count apart.
std::size_t FakeModelHost::count(const std::string& what) const {
  std::lock_guard g(impl_->lock);
  return static_cast<std::size_t>(std::count(impl_->log.begin(), impl_->log.end(), what));
}

// Leaves bytes_sent as it is.
void FakeModelHost::clear_log() {
  std::lock_guard g(impl_->lock);
  impl_->log.clear();
}

}  // namespace qm::fakes
