// The streaming GET of programs and archives.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/http.h"

namespace qm::platform {
namespace {

// What one transfer's two callbacks share. The function pointers only borrow stream_get's
// arguments, so a Stream must not outlive that call.
struct Stream {
  const std::function<void(int, const std::string&)>* on_answer;
  const std::function<bool(const char*, std::size_t)>* on_chunk;
  int status = 0;
  std::string content_length;
  bool has_location = false;
  bool answered = false;
  bool got_body = false;
  bool sink_refused = false;
};

// prefix must already be in lower case, since only s is folded; header names may come in any case.
bool lower_starts(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// libcurl calls this for each header line of every reply in turn, redirects and interim replies
// included, so a status line clears what the reply before it left. Returning anything but n would
// abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    s->status = 0;
    s->content_length.clear();
    s->has_location = false;
    auto sp = line.find(' ');
    // For "HTTP/1.1 200 OK" the digits start at index 9 and build 2, 20, 200, ending at the space.
    // With no space the loop never runs and status stays 0.
    for (std::size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      s->status = s->status * 10 + (line[i] - '0');
  } else if (lower_starts(line, "content-length:")) {
    std::string v(line.substr(15));
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
    std::size_t a = 0;
    while (a < v.size() && (v[a] == ' ' || v[a] == '\t')) ++a;
    s->content_length = v.substr(a);
  } else if (lower_starts(line, "location:")) {
    s->has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    bool interim = s->status >= 100 && s->status < 200;
    bool redirect = s->has_location && s->status >= 300 && s->status < 400;
    // The blank line ends a reply's headers. A 301 or a 404 is passed over here, and answered
    // holds on_answer to one call even if another blank line follows.
    if (!interim && !redirect && !s->answered && s->status >= 200 && s->status < 300) {
      s->answered = true;
      if (*s->on_answer) (*s->on_answer)(s->status, s->content_length);
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  std::size_t n = size * count;
  s->got_body = true;
  // Unlike on_answer, on_chunk is not tested for being empty, so the caller must supply one
  // wherever a body can come.
  if (!(*s->on_chunk)(data, n)) {
    // libcurl reports this only as a write error; the flag lets stream_get name the sink as the
    // cause.
    s->sink_refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

StreamResult stream_get(const std::string& url, const StreamOptions& options,
                        const std::function<void(int, const std::string&)>& on_answer,
                        const std::function<bool(const char*, std::size_t)>& on_chunk) {
  static std::once_flag once;
  // Any thread may get here first; the others wait until the global set-up is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  StreamResult out;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    out.error = "the HTTP client could not start";
    return out;
  }
  CURL* h = curl.get();
  Stream s;
  s.on_answer = &on_answer;
  s.on_chunk = &on_chunk;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // This list binds redirects only: with "https", an http URL may still be asked for first, but no
  // redirect may lead to http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, options.redirect_protocols.c_str());
  // Keeps libcurl from using signals for its time-outs, which would be unsafe with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // Under 1 byte a second for the stall time ends the transfer. There is no overall limit, so a
  // large archive may take as long as it keeps moving.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  // A status of 400 or more makes the perform fail, so an error page's body does not reach the
  // sink.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 262144L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(nullptr, curl_slist_free_all);
  // Append returns the list's head, so ownership is released to it and taken back each time. It
  // copies the text, but the handle only points at the list, which must live through the perform.
  for (const auto& [k, v] : options.headers) header_list.reset(curl_slist_append(header_list.release(), (k + ": " + v).c_str()));
  if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  if (options.head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &s);
  CURLcode rc = curl_easy_perform(h);
  // Set before the outcome is known, so a failed request still carries its status, such as 404.
  out.status = s.status;
  if (rc == CURLE_OK) {
    out.outcome = StreamResult::Outcome::ok;
    return out;
  }
  out.error = transfer_error_text(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  // The order matters: a refusing sink normally comes after the answer, so testing answered first
  // would report it as interrupted.
  if (s.sink_refused) out.outcome = StreamResult::Outcome::sink;
  else if (s.answered) out.outcome = StreamResult::Outcome::interrupted;
  else out.outcome = StreamResult::Outcome::request;
  return out;
}

}  // namespace qm::platform
