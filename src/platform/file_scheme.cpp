/*
 * Answers WebKit requests for the app's registered file schemes. A request arrives in serve, which
 * builds its head, checks that an app page sent it, and runs the scheme's handler on a blocking
 * thread. The answer is posted back to the main thread, where finish turns it into a response from
 * a file descriptor or from memory. Schemes have to be registered before install_file_schemes runs
 * on a context, because that call passes on just those in the list at that moment.
 */
#include "platform/file_scheme.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/app.h"
#include "platform/runtime.h"

namespace qm::platform {
namespace {

struct Scheme {
  std::string name;
  SchemeHandler handler;
};
// Guards the list, not the entries: serve reads its Scheme without the lock, which works because
// entries are not changed after they are added.
std::mutex schemes_lock;
std::vector<std::unique_ptr<Scheme>>& schemes() {
  // Never freed, and each entry has its own allocation, so the Scheme pointers given to WebKit
  // stay valid while the list grows and during exit.
  static auto* v = new std::vector<std::unique_ptr<Scheme>>();
  return *v;
}

// A memory body at most this long when a range ends before the file does.
constexpr std::uint64_t kMaxHeld = 4u * 1024 * 1024;

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Internal Server Error";
  }
}

// Main thread: the answer becomes WebKit's response.
void finish(WebKitURISchemeRequest* request, HttpAnswer a) {
  // Uses up one reference to the request, released at the end, so every caller takes one first.
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (a.file_fd >= 0) {
    struct stat st {};
    // The descriptor's stream reads on to the end of the file, so it can be handed over only when
    // the range stops there too. In a file of 1000 bytes, offset 200 with length 800 qualifies;
    // length 100 is read into memory instead.
    bool to_end = ::fstat(a.file_fd, &st) == 0 && a.offset + a.length == static_cast<std::uint64_t>(st.st_size);
    if (::lseek(a.file_fd, static_cast<off_t>(a.offset), SEEK_SET) < 0) {
      a.status = 500;
    } else if (to_end) {
      stream = g_unix_input_stream_new(a.file_fd, TRUE);
      // The stream now closes the descriptor; -1 keeps the close below from doing it a second
      // time.
      a.file_fd = -1;
      length = static_cast<gint64>(a.length);
    } else if (a.length <= kMaxHeld) {
      std::string bytes(a.length, '\0');
      std::size_t got = 0;
      while (got < bytes.size()) {
        ssize_t n = ::read(a.file_fd, bytes.data() + got, bytes.size() - got);
        // An error or an early end of file, for instance after the file shrank, leaves got short
        // and turns the answer into a 500.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got != bytes.size()) a.status = 500;
      else a.text = std::move(bytes);
    } else {
      a.status = 500;
    }
    if (a.file_fd >= 0) ::close(a.file_fd);
    // The handler's headers described a body that is no longer sent.
    if (a.status == 500) a.headers.clear();
  }
  if (!stream) {
    // GBytes points into this string without copying it, so the string lives on the heap until the
    // free function deletes it.
    auto* owned = new std::string(a.status == 500 ? std::string() : std::move(a.text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    length = static_cast<gint64>(g_bytes_get_size(bytes));
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(a.status), reason(a.status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : a.headers) {
    // WebKit takes the content type through its own setter; the header is still appended with the
    // rest.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(resp, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_object_unref(request);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<Scheme*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto head = file_scheme_head(scheme->name, uri ? uri : "");
  if (!head) {
    g_object_ref(request);
    finish(request, HttpAnswer{});
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  head->method = method ? method : "GET";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name = nullptr, *value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string n = name;
      // Header names are case-insensitive; in lower case, the lookup of "origin" below finds any
      // spelling.
      for (auto& c : n) c = static_cast<char>(g_ascii_tolower(c));
      head->headers.emplace(n, value);
    }
  }
  // Only the app's own pages get local files: the request comes from an app
  // window showing an app page and names the app's origin (the pages load
  // these pictures as CORS requests). A frame of another origin inside such a
  // window, or any other window, is answered as if nothing were there.
  auto origin = head->headers.find("origin");
  if (!shows_app_page(webkit_uri_scheme_request_get_web_view(request)) || origin == head->headers.end() ||
      origin->second != kAppOrigin) {
    g_object_ref(request);
    finish(request, HttpAnswer{});
    return;
  }
  // Keeps the request alive while the handler runs on the other thread; finish releases it.
  g_object_ref(request);
  // Off the main loop: a file on a stalled drive must not freeze the windows.
  spawn_blocking([request, handler = scheme->handler, h = std::move(*head)] {
    HttpAnswer a = handler(h);
    // Shared, so that copying the posted function does not copy the answer or its descriptor
    // number.
    auto shared = std::make_shared<HttpAnswer>(std::move(a));
    post_main([request, shared] { finish(request, std::move(*shared)); });
  });
}

}  // namespace

void register_file_scheme(std::string name, SchemeHandler handler) {
  std::lock_guard g(schemes_lock);
  schemes().push_back(std::make_unique<Scheme>(Scheme{std::move(name), std::move(handler)}));
}

std::optional<HttpHead> file_scheme_head(const std::string& scheme, const std::string& uri) {
  std::string prefix = scheme + "://localhost/";
  if (uri.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  HttpHead h;
  h.method = "GET";
  h.target = uri.substr(prefix.size() - 1);
  if (auto cut = h.target.find_first_of("?#"); cut != std::string::npos) h.target.resize(cut);
  return h;
}

void install_file_schemes(WebKitWebContext* context) {
  std::lock_guard g(schemes_lock);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  for (auto& s : schemes()) {
    // The Scheme pointer comes back as serve's data argument. There is no destroy callback, since
    // the list keeps ownership.
    webkit_web_context_register_uri_scheme(context, s->name.c_str(), serve, s.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(sec, s->name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s->name.c_str());
  }
}

}  // namespace qm::platform
