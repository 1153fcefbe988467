/*
 * Serves folders of test videos over loopback HTTP as pages, DASH manifests and byte streams. A
 * download goes from the page, whose JSON-LD carries the manifest's address, to the manifest,
 * whose byte ranges are worked out from the MP4 boxes, and on to the streams. The folder is read
 * anew for each request, so a test can change it between requests. Handlers run on pool threads
 * and share the folder path, the port and a request log with its own mutex.
 */
#include "fakes/fake_media.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace qm::fakes {
namespace {

// A file that can't be opened gives an empty string, which throttle() relies on to mean no limit.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string html_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '<') o += "\\u003c";
    else if (c == '>') o += "\\u003e";
    else if (c == '&') o += "\\u0026";
    else o.push_back(c);
  }
  return o;
}

// The first byte after the moov box, and the sidx box's range when there is one.
struct Boxes {
  // The ends are exclusive, one past the last byte; init_end stays 0 when there is no moov.
  std::uint64_t init_end = 0, index_start = 0, index_end = 0;
};
// Walks the top-level boxes by reading each header and seeking past the body, so media data is not
// read. With ftyp of 24 bytes, moov of 800 and sidx of 68, init_end is 824 and the index runs from
// 824 to 892.
Boxes top_boxes(const fs::path& p) {
  Boxes b;
  std::ifstream in(p, std::ios::binary);
  std::uint64_t at = 0;
  unsigned char h[16];
  while (in.read(reinterpret_cast<char*>(h), 8)) {
    // Sizes are big-endian and count the header too. The first byte is widened before the shift,
    // since as an int a value of 0x80 or more would turn negative.
    std::uint64_t size = (std::uint64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    std::string type(reinterpret_cast<char*>(h + 4), 4);
    // A size of 1 means that the real size follows the type as 64 bits.
    if (size == 1) {
      in.read(reinterpret_cast<char*>(h + 8), 8);
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
    }
    // A box can't be smaller than its header. Size 0, which stands for "up to the end of the
    // file", stops here too; otherwise the loop would read the same header for ever.
    if (size < 8) break;
    if (type == "moov") b.init_end = at + size;
    if (type == "sidx") {
      b.index_start = at;
      b.index_end = at + size;
    }
    at += size;
    in.seekg(static_cast<std::streamoff>(at));
  }
  // Without a sidx the index becomes an empty range right after the moov.
  if (!b.index_end) b.index_start = b.index_end = b.init_end;
  return b;
}

}  // namespace

struct FakeMedia::Impl {
  fs::path dir;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex log_lock;

  // The file is opened and closed for each line, so a test can read it at once, and the mutex
  // keeps lines of parallel requests apart. Without a Range header the line ends in a space.
  void log(const httplib::Request& r) {
    std::lock_guard g(log_lock);
    std::ofstream(dir / "requests.log", std::ios::app)
        << r.method << " " << r.path << " " << r.get_header_value("Range") << "\n";
  }
  // Refusing slashes and a leading dot keeps an id such as ".." from leading out of dir. The
  // folder is enough to count as a video; its contents are not checked here.
  bool usable(const std::string& id) const {
    if (id.empty() || id.find('/') != std::string::npos || id[0] == '.') return false;
    return fs::is_directory(dir / id) && !fs::exists(dir / id / "missing");
  }
  // Text that is not a number also gives 0, and the stream route slows down only for rates above
  // 0.
  long throttle(const std::string& id) const {
    std::string t = slurp(dir / id / "throttle");
    return t.empty() ? 0 : std::atol(t.c_str());
  }
};

FakeMedia::FakeMedia(fs::path dir) : impl_(std::make_unique<Impl>()) {
  impl_->dir = std::move(dir);
  Impl* I = impl_.get();
  // Reads the port when called, not now: it is still 0 while the routes are being set up.
  auto base = [I] { return "http://127.0.0.1:" + std::to_string(I->port); };

  I->server.Get(R"(/media/([^/]+))", [I, base](const httplib::Request& r, httplib::Response& res) {
    I->log(r);
    std::string id = r.matches[1];
    if (!I->usable(id)) {
      res.status = 404;
      return;
    }
    auto meta = nlohmann::json::parse(slurp(I->dir / id / "meta.json"), nullptr, false);
    nlohmann::json ld = {{"@context", "https://schema.org"},
                         {"@type", "VideoObject"},
                         {"name", meta.value("title", id)},
                         {"author", {{"@type", "Person"}, {"name", meta.value("author", "Fake Channel")}}},
                         {"duration", "PT" + std::to_string(meta.value("duration", 4)) + "S"},
                         {"thumbnailUrl", base() + "/media/" + id + "/thumb.png"},
                         {"uploadDate", "2026-01-02"},
                         {"contentUrl", base() + "/media/" + id + "/manifest.mpd"}};
    res.set_content("<!DOCTYPE html><html><head><title>" + meta.value("title", id) +
                        "</title><script type=\"application/ld+json\">" + html_escape(ld.dump()) +
                        "</script></head><body><p>video</p></body></html>",
                    "text/html; charset=utf-8");
  });

  I->server.Get(R"(/media/([^/]+)/manifest\.mpd)", [I, base](const httplib::Request& r, httplib::Response& res) {
    I->log(r);
    std::string id = r.matches[1];
    if (!I->usable(id)) {
      res.status = 404;
      return;
    }
    auto meta = nlohmann::json::parse(slurp(I->dir / id / "meta.json"), nullptr, false);
    int duration = meta.value("duration", 4);
    int width = meta.value("width", 320), height = meta.value("height", 240);
    // Ranges in the manifest include their last byte, hence the minus 1 below: init_end 824
    // becomes 0-823, and an index from 824 to 892 becomes 824-891. The test for 0 keeps the
    // unsigned subtraction from wrapping.
    auto v = top_boxes(I->dir / id / "video.mp4");
    auto a = top_boxes(I->dir / id / "audio.m4a");
    std::string b = base() + "/media/" + id + "/";
    std::ostringstream m;
    m << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT" << duration
      << "S\" minBufferTime=\"PT1.5S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n<Period>\n"
      << "<AdaptationSet mimeType=\"video/mp4\" subsegmentAlignment=\"true\">\n"
      << "<Representation id=\"137\" codecs=\"avc1.64001e\" width=\"" << width << "\" height=\"" << height
      << "\" frameRate=\"30\" bandwidth=\"400000\"><BaseURL>" << b << "video.mp4</BaseURL>"
      << "<SegmentBase indexRange=\"" << v.index_start << "-" << (v.index_end ? v.index_end - 1 : 0)
      << "\"><Initialization range=\"0-" << (v.init_end ? v.init_end - 1 : 0) << "\"/></SegmentBase></Representation>\n"
      << "</AdaptationSet>\n<AdaptationSet mimeType=\"audio/mp4\" subsegmentAlignment=\"true\">\n"
      << "<Representation id=\"140\" codecs=\"mp4a.40.2\" audioSamplingRate=\"44100\" bandwidth=\"128000\"><BaseURL>"
      << b << "audio.m4a</BaseURL><SegmentBase indexRange=\"" << a.index_start << "-"
      << (a.index_end ? a.index_end - 1 : 0) << "\"><Initialization range=\"0-" << (a.init_end ? a.init_end - 1 : 0)
      << "\"/></SegmentBase></Representation>\n</AdaptationSet>\n";
    if (fs::exists(I->dir / id / "en.vtt"))
      m << "<AdaptationSet mimeType=\"text/vtt\" lang=\"en\"><Representation id=\"caption_en\" bandwidth=\"1000\">"
        << "<BaseURL>" << b << "en.vtt</BaseURL></Representation></AdaptationSet>\n";
    m << "</Period>\n</MPD>\n";
    res.set_content(m.str(), "application/dash+xml");
  });

  // The pattern names the files that may be fetched, so meta.json and the switches get no answer
  // from this route.
  I->server.Get(R"(/media/([^/]+)/(video\.mp4|audio\.m4a|thumb\.png|en\.vtt))",
                [I](const httplib::Request& r, httplib::Response& res) {
                  I->log(r);
                  std::string id = r.matches[1], name = r.matches[2];
                  fs::path file = I->dir / id / name;
                  if (!I->usable(id) || !fs::exists(file)) {
                    res.status = 404;
                    return;
                  }
                  // Shared, because the content provider runs after this handler has returned.
                  auto data = std::make_shared<std::string>(slurp(file));
                  std::string type = name == "video.mp4" ? "video/mp4"
                                     : name == "audio.m4a" ? "audio/mp4"
                                     : name == "thumb.png" ? "image/png"
                                                           : "text/vtt";
                  long rate = (name == "video.mp4" || name == "audio.m4a") ? I->throttle(id) : 0;
                  res.set_content_provider(
                      data->size(), type, [data, rate, I, id](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        // A limited stream sends a tenth of the rate every 100 ms: 50000 bytes per
                        // second go out as 5000 a call. The minimum of 1 keeps rates below 10 from
                        // sending nothing for ever. The library calls again until the length is
                        // reached.
                        std::size_t chunk = rate > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(rate) / 10) : 65536;
                        std::size_t n = std::min(chunk, length);
                        if (rate > 0) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(100));
                          // A switch written meanwhile takes effect on the next request.
                        }
                        if (!sink.write(data->data() + offset, n)) return false;
                        return true;
                      });
                });

  // YouTube's picture host: DIR/ID/<name>.jpg when the test made it, else 404.
  I->server.Get(R"(/vi/([^/]+)/(maxresdefault|hqdefault)\.jpg)", [I](const httplib::Request& r, httplib::Response& res) {
    I->log(r);
    std::string id = r.matches[1], name = r.matches[2];
    fs::path file = I->dir / id / (name + ".jpg");
    if (!I->usable(id) || !fs::exists(file)) {
      res.status = 404;
      return;
    }
    res.set_content(slurp(file), "image/jpeg");
  });

  // A throttled stream keeps one of these threads through all its sleeps.
  I->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  I->port = I->server.bind_to_any_port("127.0.0.1");
  I->thread = std::thread([I] { I->server.listen_after_bind(); });
  while (!I->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The handlers hold a raw pointer to Impl, so the thread has to be joined before impl_ is
// destroyed.
FakeMedia::~FakeMedia() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeMedia::port() const { return impl_->port; }
std::string FakeMedia::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
bool FakeMedia::has(const std::string& id) const { return impl_->usable(id); }

}  // namespace qm::fakes
