// fake_github: GitHub's release downloads on 127.0.0.1, served from a folder.
//
//   fake_github DIR
//
// The first line on stdout is "PORT <port>"; it runs until stdin closes.
// Release paths (/yt-dlp/yt-dlp/releases/latest/download/NAME and
// /yt-dlp/FFmpeg-Builds/releases/download/latest/NAME) answer 302 to
// /assets/NAME, which serves DIR/NAME. The sums files (SHA2-256SUMS,
// checksums.sha256) list every other file of DIR. Switches, as files the test
// writes beside an asset: NAME.mode holding one of
//   404       the asset answers 404
//   cut       the body stops half way (Content-Length promised in full)
//   nolength  no Content-Length (chunked)
//   slow      the body comes in 16 pieces, 100 ms apart
//   badsum    the sums file lists a wrong checksum for it
// Every request is appended to DIR/requests.log as "METHOD PATH".
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256_hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char* k = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s.push_back(k[d[i] >> 4]);
    s.push_back(k[d[i] & 15]);
  }
  return s;
}

std::string mode_of(const fs::path& dir, const std::string& name) {
  std::string m = slurp(dir / (name + ".mode"));
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

bool plain_name(const std::string& n) { return !n.empty() && n.find('/') == std::string::npos && n[0] != '.'; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_github DIR\n");
    return 2;
  }
  fs::path dir = argv[1];
  std::mutex log_lock;
  httplib::Server server;
  auto log = [&](const httplib::Request& r) {
    std::lock_guard g(log_lock);
    std::ofstream(dir / "requests.log", std::ios::app) << r.method << " " << r.path << "\n";
  };
  auto sums = [&](const httplib::Request& r, httplib::Response& res) {
    log(r);
    std::string out;
    for (auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (!e.is_regular_file() || n == "requests.log" || (n.size() > 5 && n.compare(n.size() - 5, 5, ".mode") == 0))
        continue;
      std::string sum = sha256_hex(slurp(e.path()));
      if (mode_of(dir, n) == "badsum") sum = std::string(64, '0');
      out += sum + "  " + n + "\n";
    }
    res.set_content(out, "text/plain");
  };
  auto release = [&](const httplib::Request& r, httplib::Response& res) {
    std::string name = r.matches[1];
    if (name == "SHA2-256SUMS" || name == "checksums.sha256") return sums(r, res);
    log(r);
    res.status = 302;
    res.set_header("Location", "/assets/" + name);
  };
  server.Get(R"(/yt-dlp/yt-dlp/releases/latest/download/([^/]+))", release);
  server.Get(R"(/yt-dlp/FFmpeg-Builds/releases/download/latest/([^/]+))", release);
  server.Get(R"(/assets/([^/]+))", [&](const httplib::Request& r, httplib::Response& res) {
    log(r);
    std::string name = r.matches[1];
    std::string mode = mode_of(dir, name);
    if (!plain_name(name) || !fs::is_regular_file(dir / name) || mode == "404") {
      res.status = 404;
      res.set_content("Not Found", "text/plain");
      return;
    }
    auto data = std::make_shared<std::string>(slurp(dir / name));
    if (mode == "nolength") {
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/octet-stream", [data, sent](std::size_t, httplib::DataSink& sink) {
        std::size_t n = std::min<std::size_t>(65536, data->size() - *sent);
        if (n > 0 && !sink.write(data->data() + *sent, n)) return false;
        *sent += n;
        if (*sent >= data->size()) sink.done();
        return true;
      });
      return;
    }
    std::size_t piece = mode == "slow" ? std::max<std::size_t>(1, data->size() / 16) : 65536;
    res.set_content_provider(data->size(), "application/octet-stream",
                             [data, piece, mode](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::size_t half = data->size() / 2;
                               if (mode == "cut" && offset >= half) return false;
                               if (mode == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               std::size_t n = std::min(piece, length);
                               if (mode == "cut") n = std::min(n, half - offset);
                               return sink.write(data->data() + offset, n);
                             });
  });
  server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  char buf[256];
  while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
  }
  server.stop();
  t.join();
  return 0;
}
