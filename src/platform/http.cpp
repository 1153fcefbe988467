#include "platform/http.h"

#include "platform/deflate_decoders.h"

#include <curl/curl.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

namespace qm::platform {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handles kept between requests: the next request on one reuses its
// open connection (and TLS session) and its buffers instead of starting over.
// A handle keeps no option from its last request (curl_easy_reset) and this
// client never turns on curl's cookie store, so nothing else carries over.
struct IdleHandle {
  CURL* handle;
  std::size_t last_body;    // the size of the last body it received, to size the next
  std::size_t last_packed;  // ... and of its compressed bytes, when it was compressed
};

// Objects lent for one request and kept for the next, at most 32: take answers a
// kept one or a new one (Make), and one given back beyond the bound, or let go
// with release, is freed (Free).
template <class T, T (*Make)(), void (*Free)(T)>
class KeptPool {
 public:
  T take() {
    {
      std::lock_guard g(lock_);
      if (!kept_.empty()) {
        T t = kept_.back();
        kept_.pop_back();
        return t;
      }
    }
    return Make();
  }
  void give(T t) {
    {
      std::lock_guard g(lock_);
      if (kept_.size() < kKept) {
        kept_.push_back(t);
        return;
      }
    }
    Free(t);
  }
  void release() {
    std::vector<T> gone;
    {
      std::lock_guard g(lock_);
      gone.swap(kept_);
    }
    for (T t : gone) Free(t);
  }

 private:
  static constexpr std::size_t kKept = 32;
  std::mutex lock_;
  std::vector<T> kept_;
};

IdleHandle new_handle() { return IdleHandle{curl_easy_init(), 0, 0}; }
void free_handle(IdleHandle h) { curl_easy_cleanup(h.handle); }
using HandlePool = KeptPool<IdleHandle, new_handle, free_handle>;

// Never destroyed: handles may go back to it while the process ends.
HandlePool& handle_pool() {
  static HandlePool* p = new HandlePool;
  return *p;
}

void give_handle(IdleHandle h) {
  if (!h.handle) return;
  // Its options pointed into the finished request (buffers, callbacks' data).
  curl_easy_reset(h.handle);
  handle_pool().give(h);
}

// Emptied buffers of finished reads (bodies, or their compressed bytes), the largest last.
class BodyBuffers {
 public:
  explicit BodyBuffers(std::size_t largest) : largest_(largest) {}
  std::string take() {
    std::lock_guard g(lock_);
    if (kept_.empty()) return {};
    std::string b = std::move(kept_.back());
    kept_.pop_back();
    return b;
  }
  void give(std::string&& body) {
    if (body.capacity() < kSmallest || body.capacity() > largest_) return;
    body.clear();
    std::lock_guard g(lock_);
    if (kept_.size() >= kKept) {
      // The smallest goes: a larger one serves any page the smaller would.
      if (kept_.front().capacity() >= body.capacity()) return;
      kept_.erase(kept_.begin());
    }
    auto at = std::upper_bound(kept_.begin(), kept_.end(), body.capacity(),
                               [](std::size_t c, const std::string& b) { return c < b.capacity(); });
    kept_.insert(at, std::move(body));
  }
  void release() {
    std::vector<std::string> gone;
    std::lock_guard g(lock_);
    gone.swap(kept_);
  }
  std::size_t size() {
    std::lock_guard g(lock_);
    return kept_.size();
  }

 private:
  static constexpr std::size_t kKept = 32;
  static constexpr std::size_t kSmallest = 64 * 1024;  // below this a new one costs nothing
  const std::size_t largest_;
  std::mutex lock_;
  std::vector<std::string> kept_;
};

BodyBuffers& body_buffers() {
  static BodyBuffers* b = new BodyBuffers(16u * 1024 * 1024);  // above any body the client takes
  return *b;
}

// The compressed bytes of finished reads, kept the same way: a buffer per
// reading thread instead would be held by each of a burst's thousand threads
// until it ends, and freed only after the burst's trim.
BodyBuffers& packed_buffers() {
  static BodyBuffers* b = new BodyBuffers(4u * 1024 * 1024);  // a rare larger one is let go
  return *b;
}

// A gzip (or zlib) body, inflated whole once all of it has arrived: libdeflate
// decodes a buffer in one call at several times zlib's streaming speed, and
// the compressed bytes are a small fraction of the page.
// Its decoders are lent for one body and kept for the next, as the buffers are
// (LentDecoder, shared with the kept lists).
using Decoders = KeptPool<libdeflate_decompressor*, libdeflate_alloc_decompressor, libdeflate_free_decompressor>;

Decoders& decoders() {
  static Decoders* d = new Decoders;
  return *d;
}

enum class Inflated { ok, too_large, damaged };

// The first max_body decoded bytes of a body too large to keep whole, as a
// reader that stops at the cap would have them.
void capped_prefix(std::string_view packed, std::string& body, std::size_t max_body) {
  body.assign(max_body, '\0');
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) {
    body.clear();
    return;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(packed.size(), 1u << 30));
  z.next_out = reinterpret_cast<Bytef*>(body.data());
  z.avail_out = static_cast<uInt>(max_body);
  while (z.avail_out > 0 && inflate(&z, Z_NO_FLUSH) == Z_OK) {
  }
  body.resize(max_body - z.avail_out);
  inflateEnd(&z);
}

// Decodes packed into body (emptied first), at most max_body bytes; why says
// what was wrong when it answers damaged.
Inflated inflate_whole(std::string_view packed, std::string& body, std::size_t max_body, std::string& why) {
  body.clear();
  LentDecoder lent;
  libdeflate_decompressor* d = lent.d;
  if (!d) {
    why = "the decoder could not start";
    return Inflated::damaged;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(packed.data());
  const bool gzip = packed.size() >= 2 && in[0] == 0x1f && in[1] == 0x8b;
  // A gzip member ends with its decoded size (modulo 4 GiB): the right room at
  // once, unless it lies. zlib streams carry no size.
  std::size_t guess = packed.size() * 4;
  if (gzip && packed.size() >= 18) {
    const unsigned char* t = in + packed.size() - 4;
    guess = static_cast<std::size_t>(t[0]) | static_cast<std::size_t>(t[1]) << 8 | static_cast<std::size_t>(t[2]) << 16 |
            static_cast<std::size_t>(t[3]) << 24;
  }
  // One byte over the cap tells a body that is too large from one that fits exactly.
  std::size_t room = std::min(std::max<std::size_t>(guess, 4096), max_body + 1);
  for (;;) {
    body.resize(room);
    std::size_t used_in = 0, used_out = 0;
    libdeflate_result rc =
        gzip ? libdeflate_gzip_decompress_ex(d, packed.data(), packed.size(), body.data(), room, &used_in, &used_out)
             : libdeflate_zlib_decompress_ex(d, packed.data(), packed.size(), body.data(), room, &used_in, &used_out);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
      if (room > max_body) {
        capped_prefix(packed, body, max_body);
        return Inflated::too_large;
      }
      room = std::min(room * 2, max_body + 1);
      continue;
    }
    if (rc != LIBDEFLATE_SUCCESS) {
      body.clear();
      why = "invalid or incomplete compressed data";
      return Inflated::damaged;
    }
    body.resize(used_out);
    if (used_out > max_body) {
      body.resize(max_body);
      return Inflated::too_large;
    }
    if (used_in != packed.size()) {
      body.clear();
      why = "data after the end of the compressed body";
      return Inflated::damaged;
    }
    return Inflated::ok;
  }
}

struct Transfer {
  const std::function<void()>* before_body = nullptr;
  bool decode = false;      // this client asked for gzip
  bool encoded = false;           // the reply being received is encoded
  bool unknown_encoding = false;  // ... in a way not decoded here (or in layers)
  bool packing = false;           // the encoded reply goes to packed as received, inflated at the end
  std::string packed;
  std::string decode_error;
  bool body_started = false;
  std::size_t max_body = 0;
  std::size_t expect_body = 0;  // room made at the first byte: a megabyte page grows in place
  std::size_t expect_packed = 0;
  std::string body;
  bool too_large = false;
  // The status of the reply being received, and of the last reply whose
  // headers were complete and that curl does not follow further.
  int status = 0;
  bool location = false;
  int final_status = 0;
  bool following = true;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t->body_started) {
    t->body_started = true;
    if (t->before_body && *t->before_body) (*t->before_body)();
    if (t->encoded) {
      t->packing = true;
      t->packed = packed_buffers().take();
      if (t->expect_packed > n) t->packed.reserve(std::min(t->expect_packed, t->max_body));
    } else {
      t->body = body_buffers().take();
      if (t->expect_body > n) t->body.reserve(std::min(t->expect_body, t->max_body));
    }
  }
  if (t->unknown_encoding) {
    t->decode_error = "Unrecognized content encoding type";
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->encoded) {
    // Compressed bytes never outnumber the decoded ones a page may have.
    if (t->packed.size() + n > t->max_body) {
      capped_prefix(t->packed, t->body, t->max_body);
      t->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->packed.append(data, n);
    return n;
  }
  if (t->body.size() + n > t->max_body) {
    std::size_t room = t->max_body - t->body.size();
    t->body.append(data, room);
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, n);
  return n;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool equals_ci(std::string_view s, std::string_view lower) { return s.size() == lower.size() && starts_with_ci(s, lower); }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    auto sp = line.find(' ');
    t->status = 0;
    t->location = false;
    t->encoded = false;
    t->unknown_encoding = false;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        t->status = t->status * 10 + (line[i] - '0');
    }
  } else if (starts_with_ci(line, "location:")) {
    t->location = true;
  } else if (t->decode && starts_with_ci(line, "content-encoding:")) {
    // A list, possibly over several lines. One layer of what was asked for is
    // decoded; anything else fails the read rather than passing its bytes on
    // as the body.
    std::string_view rest = line.substr(17);
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view v = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
      if (v.empty() || equals_ci(v, "identity")) continue;
      bool deflated = equals_ci(v, "gzip") || equals_ci(v, "x-gzip") || equals_ci(v, "deflate");
      if (!deflated || t->encoded) t->unknown_encoding = true;
      t->encoded = true;
    }
  } else if (line == "\r\n" || line == "\n") {
    bool interim = t->status >= 100 && t->status < 200;
    bool redirect = t->following && t->location && t->status >= 300 && t->status < 400;
    if (!interim && !redirect) t->final_status = t->status;
  }
  return n;
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : options_(options) { global_init(); }

namespace {
// True when url is on origin: the same scheme and authority, then nothing or a path, query or fragment.
bool on_origin(const std::string& url, const std::string& origin) {
  if (url.compare(0, origin.size(), origin) != 0) return false;
  return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
         url[origin.size()] == '#';
}
}  // namespace

HttpResponse HttpClient::perform(const HttpRequest& request) const {
  if (request.redirect_origin.empty()) return perform_one(request, options_.max_redirects, nullptr);
  HttpRequest step = request;
  for (long hops = 0;; ++hops) {
    std::string next;
    HttpResponse r = perform_one(step, 0, &next);
    bool redirect = r.outcome == HttpResponse::Outcome::ok && r.status >= 300 && r.status < 400 && !next.empty();
    if (!redirect) return r;
    if (hops >= options_.max_redirects || !on_origin(next, request.redirect_origin)) {
      HttpResponse refused;
      refused.error = hops >= options_.max_redirects ? "too many redirects" : "a redirect led away from the site";
      return refused;
    }
    // As browsers do: 307 and 308 repeat the request, the others become a GET.
    if (r.status != 307 && r.status != 308) {
      step.method = "GET";
      step.body.clear();
    }
    step.url = next;
  }
}

HttpResponse HttpClient::perform_one(const HttpRequest& request, long max_redirects, std::string* redirect_url) const {
  HttpResponse out;
  IdleHandle pooled = handle_pool().take();
  auto give_back = [](IdleHandle* p) { give_handle(*p); };
  std::unique_ptr<IdleHandle, decltype(give_back)> curl(&pooled, give_back);
  if (!pooled.handle) {
    out.error = "the HTTP client could not start";
    return out;
  }
  CURL* h = pooled.handle;
  Transfer t;
  t.expect_body = pooled.last_body;
  t.expect_packed = pooled.last_packed;
  t.before_body = &request.before_body;
  t.max_body = options_.max_body;
  t.following = max_redirects > 0;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // curl would otherwise add "Expect: 100-continue" to larger POSTs.
  if (request.method == "POST") headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
  // Proxy settings from the environment are not used.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // gzip is asked for here and decoded by on_body, into the body itself.
  t.decode = options_.gzip;
  if (options_.gzip) {
    header_list.reset(curl_slist_append(header_list.release(), "Accept-Encoding: gzip"));
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  if (t.packing) {
    std::string& packed = t.packed;
    if (!t.too_large && t.decode_error.empty()) {
      pooled.last_packed = packed.size();
      if (rc == CURLE_OK) {
        t.body = body_buffers().take();
        switch (inflate_whole(packed, t.body, t.max_body, t.decode_error)) {
          case Inflated::ok:
            break;
          case Inflated::too_large:
            t.too_large = true;
            break;
          case Inflated::damaged:
            t.decode_error = "Error while processing content unencoding: " + t.decode_error;
            break;
        }
      }
    }
    packed_buffers().give(std::move(packed));
  }
  pooled.last_body = t.body.size();
  out.status = t.final_status;
  out.body = std::move(t.body);
  if (t.too_large) {
    out.outcome = HttpResponse::Outcome::too_large;
    out.error = "the reply is larger than " + std::to_string(options_.max_body) + " bytes";
    return out;
  }
  if (!t.decode_error.empty()) {
    out.error = t.decode_error;
    out.outcome = HttpResponse::Outcome::read;
    return out;
  }
  if (rc == CURLE_OK) {
    if (out.status == 0) {
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      out.status = static_cast<int>(code);
    }
    if (redirect_url) {
      char* next = nullptr;
      if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) *redirect_url = next;
    }
    out.outcome = HttpResponse::Outcome::ok;
    return out;
  }
  out.error = failure_text(errbuf[0] ? std::string_view(errbuf) : std::string_view(curl_easy_strerror(rc)));
  out.outcome = out.status != 0 ? HttpResponse::Outcome::read : HttpResponse::Outcome::transport;
  return out;
}

void recycle_body(std::string&& body) { body_buffers().give(std::move(body)); }

std::string failure_text(std::string_view described) {
  std::string text(described);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  static constexpr std::string_view kAfter = " after ";
  std::size_t from = 0;
  while ((from = text.find(kAfter, from)) != std::string::npos) {
    std::size_t digits = from + kAfter.size(), end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::string_view rest = std::string_view(text).substr(end);
    std::size_t unit = 0;
    for (std::string_view u : {std::string_view(" milliseconds"), std::string_view(" ms")}) {
      if (rest.substr(0, u.size()) != u) continue;
      // The unit is read only once it is there, and only as a whole word.
      if (rest.size() == u.size() || !std::isalpha(static_cast<unsigned char>(rest[u.size()]))) {
        unit = u.size();
        break;
      }
    }
    if (end == digits || unit == 0) {
      from = digits;
      continue;
    }
    text.erase(from, end + unit - from);
  }
  return text;
}

LentDecoder::LentDecoder() : d(decoders().take()) {}
LentDecoder::~LentDecoder() {
  if (d) decoders().give(d);
}

void release_body_buffers() {
  body_buffers().release();
  packed_buffers().release();
  decoders().release();
}
std::size_t kept_body_buffers() { return body_buffers().size(); }
std::size_t kept_packed_buffers() { return packed_buffers().size(); }
void close_idle_connections() { handle_pool().release(); }

std::string utf8_lossy(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t i = 0, n = b.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // One replacement for the longest valid start of a sequence (the usual "maximal subpart" rule).
    std::size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      auto d = static_cast<unsigned char>(b[i + j]);
      unsigned char l = j == 1 ? lo : 0x80, u = j == 1 ? hi : 0xBF;
      if (d < l || d > u) break;
    }
    if (j == len) {
      out.append(b.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += j;
  }
  return out;
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace qm::platform
