// The local media server: keys, the range rule, and the loopback front end over raw sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "downloads/media_server.h"
#include "fakes/temp_tree.h"
#include "platform/app.h"
#include "platform/file_scheme.h"

namespace qm::downloads {
namespace {

// The table has three outcomes: a usable range is clamped to the file, a header that can't be read
// as a byte range falls back to the whole file, and a range with nothing to give is unsatisfiable.
// For "bytes=-500" on 1000 bytes the start is 1000 - 500 = 500. Of several ranges only the first
// counts.
TEST(MediaServer, RangeRule) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    bool ok;
    // Both ends are inclusive, so a whole file of 1000 bytes ends at 999.
    std::uint64_t start, last;
  } cases[] = {
      {std::nullopt, 1000, true, 0, 999},
      {"bytes=0-", 10485760, true, 0, 10485759},  // the whole range, never cut at 4 MiB
      {"bytes=-500", 1000, true, 500, 999},
      {"bytes=-5000", 1000, true, 0, 999},
      {"bytes=2000-", 1000, false, 0, 0},
      {"bytes=0-99, 200-299", 1000, true, 0, 99},
      {"bytes=10-5", 1000, false, 0, 0},
      {"bytes=5-99999", 1000, true, 5, 999},
      {"items=5-9", 1000, true, 0, 999},
      {"bytes=+7-+8", 1000, true, 7, 8},
      {"bytes=18446744073709551616-", 1000, true, 0, 999},  // overflow: no valid range
      {"bytes=0-18446744073709551615", 1000, true, 0, 999},
      {"bytes=x-", 1000, true, 0, 999},
      {"bytes=0-\x01", 1000, true, 0, 999},
      {"bytes=0-", 0, false, 0, 0},
  };
  for (auto& c : cases) {
    auto w = wanted_range(c.header, c.size);
    EXPECT_EQ(w.satisfiable, c.ok) << c.header.value_or("none");
    // Refused rows hold zeros only as fillers, so their positions are not compared.
    if (c.ok) {
      EXPECT_EQ(w.start, c.start) << c.header.value_or("none");
      EXPECT_EQ(w.last, c.last) << c.header.value_or("none");
    }
  }
}

// Sends the text exactly as given, so a test can leave out or falsify headers, and returns status
// line, headers and body as one string, or "" if the connection fails. With read_all, reading ends
// when the server closes, so the last request should ask for "Connection: close" or the call may
// wait out the receive timeout.
std::string http_exchange(int port, const std::string& request, bool read_all = true) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
  timeval bound{20, 0};  // a hung server fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[65536];
  if (read_all) {
    // A close gives 0 and a timeout gives -1; either ends the loop and keeps what has arrived so
    // far.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  } else {
    // Takes at most 100 bytes and then closes, which leaves nearly all of a large answer unread.
    ssize_t n = ::recv(fd, buf, 100, 0);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(MediaServer, KeysAndTheLoopbackFrontEnd) {
  test::TempTree t;
  // 12 << 20 is 12582912 bytes, large enough that an answer cut at 4 MiB would show in both
  // Content-Range and the body size.
  std::string big(12u << 20, 'v');
  // The upper-case extension is deliberate: the key must end in ".mp4". The "720p" is missing from
  // the picture's name, so the picture can't be found by swapping the extension alone.
  auto video = t.file("Clip [AbCdEfGhIjK] 720p.MP4", big);
  t.file("Clip [AbCdEfGhIjK].jpg", std::string(100, 'j'));
  t.file("Clip [AbCdEfGhIjK].mp3", "a");
  auto k1 = allow_local_video(video.string());
  ASSERT_TRUE(k1);
  EXPECT_EQ(allow_local_video(video.string()), k1);  // the same file keeps its key
  auto k2 = local_thumbnail(video.string());
  ASSERT_TRUE(k2);
  EXPECT_EQ(k1->substr(k1->find('.')), ".mp4");
  // Keys are 128 random bits: nothing tells one file's key from another's.
  EXPECT_EQ(k1->size(), 32u + 4u);
  // The first character that isn't a lower-case hex digit must be the dot at index 32.
  EXPECT_EQ(k1->find_first_not_of("0123456789abcdef"), 32u);
  EXPECT_EQ(k2->find_first_not_of("0123456789abcdef"), 32u);
  EXPECT_NE(k1->substr(0, 32), k2->substr(0, 32));
  EXPECT_EQ(k2->substr(k2->find('.')), ".jpg");
  EXPECT_EQ(allow_local_video(t.path("Clip [AbCdEfGhIjK].mp3").string()), std::nullopt);
  EXPECT_EQ(allow_local_video(t.root().string()), std::nullopt);
  // The sound file is refused as a video, yet it shares the video's picture and so gets the same
  // key.
  EXPECT_EQ(local_thumbnail(t.path("Clip [AbCdEfGhIjK].mp3").string()), k2);

  auto base = start_media_server();
  ASSERT_TRUE(base);
  int port = std::stoi(base->substr(std::string("http://127.0.0.1:").size()));
  std::string token = base->substr(base->rfind('/', base->size() - 2) + 1);
  token.pop_back();
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string app = std::string("Origin: ") + platform::kAppOrigin + "\r\n";

  auto full = http_exchange(port, "GET /" + token + "/" + *k1 + " HTTP/1.1\r\n" + host + app +
                               "Range: bytes=0-\r\nConnection: close\r\n\r\n");
  // A range covering the entire file is still answered as partial content, because the request
  // carried a Range header.
  EXPECT_NE(full.find("HTTP/1.1 206"), std::string::npos);
  EXPECT_NE(full.find("Content-Range: bytes 0-12582911/12582912"), std::string::npos);
  EXPECT_NE(full.find(std::string("Access-Control-Allow-Origin: ") + platform::kAppOrigin), std::string::npos);
  EXPECT_NE(full.find("Content-Type: video/mp4"), std::string::npos);
  // The 4 is the length of the blank line that ends the headers; the rest must be the body.
  EXPECT_EQ(full.size() - full.find("\r\n\r\n") - 4, big.size());

  auto pic = http_exchange(port, "GET /" + token + "/" + *k2 + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_NE(pic.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(pic.find("Content-Range"), std::string::npos);
  EXPECT_EQ(pic.find("Access-Control-Allow-Origin"), std::string::npos);  // no Origin, no grant

  struct Refusal {
    std::string request, status;
  } refusals[] = {
      {"GET /wrongtoken/" + *k1 + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
      {"GET /" + token + "/99.mp4 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
      {"GET /" + token + "/" + *k1 + " HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n",
       "HTTP/1.1 403"},
      {"GET /" + token + "/" + *k1 + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403"},
      {"GET /" + token + "/" + *k1 + " HTTP/1.1\r\n" + host + "Range: bytes=99999999999-\r\n\r\n", "HTTP/1.1 416"},
      {"GET /" + token + "/" + *k1 + " HTTP/1.1\r\n" + host + "X: " + std::string(17000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431"},
  };
  for (auto& r : refusals) {
    auto answer = http_exchange(port, r.request + "Connection: close\r\n\r\n");
    // rfind with position 0 is a prefix test: the answer has to begin with this status, and
    // whatever follows is ignored.
    EXPECT_EQ(answer.rfind(r.status, 0), 0u) << r.request.substr(0, 80) << " -> " << answer.substr(0, 60);
  }
  auto foreign = http_exchange(port, "GET /" + token + "/" + *k2 + " HTTP/1.1\r\n" + host +
                                    "Origin: https://evil.example\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(foreign.find("Access-Control-Allow-Origin"), std::string::npos);

  // Two answers on one kept-alive connection.
  auto two = http_exchange(port, "GET /" + token + "/" + *k2 + " HTTP/1.1\r\n" + host + "\r\nGET /" + token + "/" + *k2 +
                                " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  std::string body(100, 'j');
  auto first = two.find(body);
  ASSERT_NE(first, std::string::npos);
  // Searching from first + 100 skips the first body, so a match needs a second complete picture.
  EXPECT_NE(two.find(body, first + 100), std::string::npos);

  // Clients that leave mid-answer end only their connections.
  for (int i = 0; i < 8; ++i) http_exchange(port, "GET /" + token + "/" + *k1 + " HTTP/1.1\r\n" + host + "\r\n", false);
  auto again = http_exchange(port, "GET /" + token + "/" + *k2 + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_NE(again.find("HTTP/1.1 200"), std::string::npos);
}

// The same keys work here without a socket: file_scheme_head parses the URI, then
// answer_file_scheme describes the answer as status, headers, descriptor, offset and length.
TEST(MediaServer, FileSchemeFrontEnd) {
  test::TempTree t;
  auto video = t.file("Pic [AbCdEfGhIj2] 360p.mp4", std::string(1000, 'v'));
  t.file("Pic [AbCdEfGhIj2].jpg", std::string(100, 'p'));
  auto pic = local_thumbnail(video.string());
  ASSERT_TRUE(pic);
  struct Case {
    std::string uri;
    std::optional<std::string> range;
    int status;
    // Unlike the range rule's last position, length is a count: "bytes=-10" of 100 bytes gives
    // offset 90 and length 10.
    std::uint64_t offset, length;
  } cases[] = {
      {"qmfile://localhost/" + *pic, std::nullopt, 200, 0, 100},
      {"qmfile://localhost//" + *pic, std::nullopt, 200, 0, 100},  // every leading "/" goes
      {"qmfile://localhost/" + *pic + "?v=2", std::nullopt, 200, 0, 100},
      {"qmfile://localhost/" + *pic, "bytes=-10", 206, 90, 10},
      {"qmfile://localhost/" + *pic, "bytes=100-", 416, 0, 0},
      {"qmfile://localhost/987654.jpg", std::nullopt, 404, 0, 0},
      {"qmfile://localhost/%31.jpg", std::nullopt, 404, 0, 0},  // the key is the path, undecoded
  };
  for (auto& c : cases) {
    auto head = platform::file_scheme_head("qmfile", c.uri);
    ASSERT_TRUE(head) << c.uri;
    if (c.range) head->headers["range"] = *c.range;
    auto a = answer_file_scheme(*head);
    EXPECT_EQ(a.status, c.status) << c.uri;
    // The caller owns the descriptor, and a negative value means there is none. Closing it here,
    // before the 404 branch continues, covers every row.
    if (a.file_fd >= 0) ::close(a.file_fd);
    if (c.status == 404) {
      EXPECT_TRUE(a.headers.empty()) << c.uri;
      continue;
    }
    EXPECT_EQ(a.offset, c.offset) << c.uri;
    if (c.status != 416) {
      EXPECT_EQ(a.length, c.length) << c.uri;
      // Content-Type has to be the first header, not merely present.
      EXPECT_EQ(a.headers.front(), (std::pair<std::string, std::string>{"Content-Type", "image/jpeg"})) << c.uri;
    }
    bool grant = false;
    for (auto& [n, v] : a.headers) grant |= n == "Access-Control-Allow-Origin" && v == platform::kAppOrigin;
    // The grant is required on 416 as well, and although this test sets no Origin, whereas the
    // loopback server grants nothing without one.
    EXPECT_TRUE(grant) << c.uri;
  }
  // Only the scheme's own host is served.
  for (const char* uri : {"qmfile://evil.example/1.jpg", "qmfile:/1.jpg", "quillmoor://localhost/1.jpg", ""})
    EXPECT_FALSE(platform::file_scheme_head("qmfile", uri)) << uri;
}

}  // namespace
}  // namespace qm::downloads
