#include "platform/app.h"
#include "platform/content_filters.h"

#include <glib-unix.h>
#include <csignal>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/bridge_js.h"
#include "platform/bridge_message.h"
#include "platform/embedded.h"
#include "platform/file_scheme.h"
#include "platform/files.h"
#include "platform/page_paths.h"
#include "platform/permissions.h"
#include "platform/posted_bodies.h"
#include "platform/random.h"
#include "platform/raw_answers.h"
#include "platform/system.h"
#include "platform/web_extensions.h"
#include "platform/event_pacer.h"

namespace qm::platform {

class Window {
 public:
  std::string label;
  GtkWindow* gtk = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool app_window = false;
  bool maximized = false, minimized = false, fullscreen = false;
  // When the app last asked for a maximize that no state event has confirmed yet (monotonic µs, 0: none).
  gint64 maximize_asked = 0;
  int last_w = 0, last_h = 0, last_x = INT32_MIN, last_y = INT32_MIN;
  GtkCssProvider* bg_css = nullptr;
  std::string home_uri;  // the page the window was opened on
  std::function<bool(std::string_view)> resize_override;
  std::function<bool(const std::string&)> on_navigate;
  std::function<void(const std::string&)> on_load_finished;
  std::function<void()> on_destroyed;
  EventPacer pacer;     // events that come many times a second wait here for one delivery
  guint pace_timer = 0;  // the paced delivery's timer, when one is due later
};

namespace {

struct Global {
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  AppHandlers handlers;
  std::thread::id main_thread;
  int exit_code = 0;
  bool automation = false;
  bool loop_running = false;
};

Global& g() {
  static Global* instance = new Global();
  return *instance;
}

// ----- threads -------------------------------------------------------------

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

// ----- pages ---------------------------------------------------------------

// Raw answers: only to an app window's web view showing an app page, and
// only under the token the bridge handed out; no grant to other origins.
void serve_raw(WebKitURISchemeRequest* request, const std::string& uri, const std::string& path) {
  bool allowed = shows_app_page(webkit_uri_scheme_request_get_web_view(request));
  std::string expected = std::string(kAppOrigin) + "/";
  if (uri.compare(0, expected.size(), expected) != 0) allowed = false;
  auto q = uri.find('?');
  std::optional<RawAnswer> answer;
  if (allowed) answer = answer_raw(path, q == std::string::npos ? std::string_view() : std::string_view(uri).substr(q + 1));
  if (!answer) {
    answer = RawAnswer{404, "text/plain; charset=utf-8", "not found", {}};
  }
  GInputStream* s = nullptr;
  gint64 length = -1;
  if (!answer->file.empty()) {
    GFile* file = g_file_new_for_path(answer->file.c_str());
    GError* err = nullptr;
    GFileInputStream* fs = g_file_read(file, nullptr, &err);
    g_object_unref(file);
    if (!fs) {
      nlohmann::ordered_json e = {{"existing", nullptr},
                                  {"message", std::string("Couldn't read the translator: ") + (err ? err->message : "")}};
      if (err) g_error_free(err);
      answer = RawAnswer{500, "application/json", e.dump(), {}};
    } else {
      s = G_INPUT_STREAM(fs);
      std::error_code ec;
      auto size = std::filesystem::file_size(answer->file, ec);
      if (!ec) length = static_cast<gint64>(size);
    }
  }
  if (!s) {
    auto* owned = new std::string(std::move(answer->body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    length = static_cast<gint64>(g_bytes_get_size(bytes));
    s = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(s, length);
  webkit_uri_scheme_response_set_status(resp, answer->status, answer->status == 200 ? "OK" : "Error");
  webkit_uri_scheme_response_set_content_type(resp, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", answer->content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(s);
}


// ----- bodies posted ahead of their call -------------------------------------

// A call's raw bytes arrive as the body of a POST to /raw/body?t=TOKEN, read
// once into one buffer made to the length declared with the token; the call's
// invocation then takes the buffer over by naming the token.
PostedBodies& posted_bodies() {
  static auto* p = new PostedBodies();
  return *p;
}

std::atomic<std::uint64_t> g_refused_posts{0};

Window* app_window_for_view(WebKitWebView* view) {
  for (auto& [label, w] : g().windows)
    if (w->view == view && w->app_window) return w.get();
  return nullptr;
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  auto* owned = new std::string(text);
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(s, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), status == 200 ? "OK" : "Error");
  webkit_uri_scheme_response_set_content_type(resp, "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", "text/plain; charset=utf-8");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(s);
  g_bytes_unref(bytes);
}

struct BodyRead {
  WebKitURISchemeRequest* request;
  GInputStream* in;
  std::string token;
  std::string bytes;  // the most the part may carry and one byte more, to see the end
  std::size_t used = 0;
};

void end_body_read(BodyRead* r, int status, const std::string& text) {
  if (status != 200) posted_bodies().failed(r->token);
  finish_text(r->request, status, text);
  g_object_unref(r->in);
  g_object_unref(r->request);
  delete r;
}

void read_body_chunk(BodyRead* r);

void on_body_chunk(GObject* src, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<BodyRead*>(data);
  GError* err = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &err);
  if (n < 0) {
    std::string why = err ? err->message : "the body could not be read";
    if (err) g_error_free(err);
    end_body_read(r, 400, why);
    return;
  }
  if (n == 0) {
    r->bytes.resize(r->used);
    if (!posted_bodies().arrived(r->token, r->bytes, PostedBodies::Clock::now())) {
      end_body_read(r, 410, r->used ? "the body's token was let go" : "the body is not the length declared for it");
      return;
    }
    end_body_read(r, 200, "");
    return;
  }
  r->used += static_cast<std::size_t>(n);
  read_body_chunk(r);
}

void read_body_chunk(BodyRead* r) {
  if (r->used == r->bytes.size()) {
    end_body_read(r, 400, "the body is not the length declared for it");
    return;
  }
  // Read to the end of the part and one byte beyond, to see it is no longer than allowed.
  g_input_stream_read_async(r->in, r->bytes.data() + r->used, std::min<std::size_t>(r->bytes.size() - r->used, 1u << 24),
                            G_PRIORITY_DEFAULT, nullptr, on_body_chunk, r);
}

// "TOKEN" or "TOKEN&at=N" (a part that starts N bytes into its body; none: the first).
std::optional<std::pair<std::string_view, std::size_t>> body_part_of(std::string_view query) {
  std::size_t amp = query.find('&');
  std::size_t at = 0;
  if (amp != std::string_view::npos) {
    std::string_view rest = query.substr(amp + 1);
    constexpr std::string_view kAt = "at=";
    if (rest.substr(0, kAt.size()) != kAt) return std::nullopt;
    rest.remove_prefix(kAt.size());
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), at);
    if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  }
  return std::pair{query.substr(0, amp), at};
}

// POST /raw/body?t=TOKEN[&at=N] from an app window's own page, a part of the body
// its page was handed the token for; anything else is answered before its body is read.
void serve_posted_body(WebKitURISchemeRequest* request, const std::string& uri) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* w = app_window_for_view(view);
  const char* page = w ? webkit_web_view_get_uri(view) : nullptr;
  std::string expected = std::string(kAppOrigin) + "/raw/body?t=";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  // A frame of another origin posting in cors mode names its own origin.
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  std::optional<std::size_t> allowed;
  std::optional<std::pair<std::string_view, std::size_t>> part;
  if (w && page && is_app_origin_uri(page) && uri.compare(0, expected.size(), expected) == 0 && method &&
      std::strcmp(method, "POST") == 0 && (!origin || std::strcmp(origin, kAppOrigin) == 0) &&
      (part = body_part_of(std::string_view(uri).substr(expected.size()))))
    allowed = posted_bodies().begin(w->label, part->first, part->second, PostedBodies::Clock::now());
  if (!allowed) {
    g_refused_posts.fetch_add(1);
    finish_text(request, 403, "not allowed");
    return;
  }
  std::string token(part->first);
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) {
    // An empty body: WebKit hands no stream for it.
    bool kept = posted_bodies().arrived(token, {}, PostedBodies::Clock::now());
    finish_text(request, kept ? 200 : 400, kept ? "" : "the body is not the length declared for it");
    return;
  }
  auto* r = new BodyRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), in, std::move(token), {}, 0};
  r->bytes.resize(*allowed + 1);
  read_body_chunk(r);
}

// Whether a web view is the one of an app window (main, pip, menu, toast).
bool is_app_window_view(WebKitWebView* view) {
  return view && app_window_for_view(view) != nullptr;
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Nothing of the app's scheme reaches any other web view (the YouTube and
  // Google windows), however it was asked for: no document of the app's
  // origin is ever made there, not even an error page.
  if (!is_app_window_view(webkit_uri_scheme_request_get_web_view(request))) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path == "/raw/body") {
    serve_posted_body(request, uri ? uri : "");
    return;
  }
  if (path.rfind("/raw/", 0) == 0) {
    serve_raw(request, uri ? uri : "", path);
    return;
  }
  // Only the app's own host serves pages.
  std::string expected = std::string(kAppOrigin) + "/";
  std::optional<std::string> body;
  if (uri && std::strncmp(uri, expected.c_str(), expected.size()) == 0) {
    if (path.empty() || path == "/") path = "/index.html";
    body = embedded::ui_file(path);
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!body) {
    static const char kMissing[] = "not found";
    GInputStream* s = g_memory_input_stream_new_from_data(kMissing, sizeof kMissing - 1, nullptr);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(s, sizeof kMissing - 1);
    webkit_uri_scheme_response_set_status(resp, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(resp, "text/plain");
    soup_message_headers_replace(headers, "Content-Type", "text/plain; charset=utf-8");
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(s);
    return;
  }
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(s, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  std::string type = embedded::content_type_for(path);
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  // An app page never runs inside another page's frame: it would share the
  // app's origin and stored data there without being the app.
  if (type.rfind("text/html", 0) == 0) soup_message_headers_append(headers, "Content-Security-Policy", "frame-ancestors 'none'");
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(s);
  g_bytes_unref(bytes);
}

// ----- events to pages -----------------------------------------------------

// Events go to a page in arrival order, several in one script call where they waited together.
void deliver_events(Window* w, const std::vector<EventPacer::Event>& events) {
  if (!w->app_window || !w->view || events.empty()) return;
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !is_app_origin_uri(uri)) return;
  // The arguments can hold numbers, texts and dictionaries only: the list goes as a dictionary
  // of names and payloads under "0", "1", "2", ...
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a{sv}"));
  int i = 0;
  for (const auto& e : events) {
    g_variant_builder_add(&list, "{sv}", std::to_string(i++).c_str(), g_variant_new_string(e.name.c_str()));
    g_variant_builder_add(&list, "{sv}", std::to_string(i++).c_str(), g_variant_new_string(e.payload.c_str()));
  }
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "e", g_variant_builder_end(&list));
  g_variant_builder_add(&b, "{sv}", "n", g_variant_new_int32(i));
  webkit_web_view_call_async_javascript_function(
      w->view, "if (window.__qmDeliver) for (let i = 0; i + 1 < n; i += 2) window.__qmDeliver(e[i], e[i + 1]);",
      -1, g_variant_builder_end(&b), kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void send_paced(Window* w) {
  if (w->pace_timer) g_source_remove(w->pace_timer);
  w->pace_timer = 0;
  deliver_events(w, w->pacer.take(EventPacer::Clock::now()));
}

gboolean on_pace_timer(gpointer data) {
  if (Window* w = find_window(*static_cast<std::string*>(data))) {
    w->pace_timer = 0;
    send_paced(w);
  }
  return G_SOURCE_REMOVE;
}

void deliver(Window* w, const std::string& name, const std::string& payload_json) {
  // What waited goes first: the page sees events in the order they were sent.
  if (!w->pacer.empty()) send_paced(w);
  deliver_events(w, {{name, payload_json}});
}

void deliver_paced(Window* w, const std::string& name, const std::string& payload_json) {
  auto next = w->pacer.add({name, payload_json}, EventPacer::Clock::now());
  if (next.kind == EventPacer::Next::send_now) {
    send_paced(w);
  } else if (next.kind == EventPacer::Next::send_later) {
    w->pace_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(next.wait.count()), on_pace_timer,
                                       new std::string(w->label), [](gpointer p) { delete static_cast<std::string*>(p); });
  }
}

std::string dump_safe(const ojson& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

void emit_resized(Window* w) {
  int width = 0, height = 0;
  gtk_window_get_size(w->gtk, &width, &height);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->gtk));
  ojson p = {{"width", width * scale}, {"height", height * scale}, {"maximized", w->maximized}};
  deliver(w, "qm://resized", dump_safe(p));
}

// ----- the command bridge ---------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void send_reply(PendingReply* pr, std::int64_t id, bool ok, const ojson& value) {
  ojson env = ojson::object();
  env["id"] = id;
  env["ok"] = ok;
  env["value"] = value;
  std::string text = dump_safe(env);
  JSCValue* v = jsc_value_new_string(pr->context, text.c_str());
  webkit_script_message_reply_return_value(pr->reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(pr->reply);
  g_object_unref(pr->context);
  delete pr;
}

Window* window_for_ucm(WebKitUserContentManager* ucm) {
  for (auto& [label, w] : g().windows)
    if (w->ucm == ucm) return w.get();
  return nullptr;
}

bool edge_from_name(const std::string& e, GdkWindowEdge* out) {
  static const std::pair<const char*, GdkWindowEdge> table[] = {
      {"n", GDK_WINDOW_EDGE_NORTH},      {"s", GDK_WINDOW_EDGE_SOUTH},      {"e", GDK_WINDOW_EDGE_EAST},
      {"w", GDK_WINDOW_EDGE_WEST},       {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
      {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST},
  };
  for (auto& [name, edge] : table) {
    if (e == name) {
      *out = edge;
      return true;
    }
  }
  return false;
}

// Framework operations: answered here, never reaching the command table.
void run_op(Window* w, const std::string& op, const json& args, std::function<void(bool, ojson)> answer) {
  auto refuse = [&] { answer(false, "not allowed: " + op + " in window " + w->label); };
  auto need = [&](Op o) { return op_permitted(w->label, o); };
  if (op == "window.isMaximized") {
    if (!need(Op::read_window)) return refuse();
    return answer(true, is_maximized(w));
  }
  if (op == "window.scaleFactor") {
    if (!need(Op::read_window)) return refuse();
    return answer(true, scale_factor(w));
  }
  if (op == "window.innerSize") {
    if (!need(Op::read_window)) return refuse();
    Rect r = inner_rect(w);
    double s = scale_factor(w);
    return answer(true, ojson{{"width", static_cast<int>(r.width * s)}, {"height", static_cast<int>(r.height * s)}});
  }
  if (op == "window.minimize" || op == "window.toggleMaximize" || op == "window.close") {
    if (!need(Op::window_controls)) return refuse();
    if (op == "window.minimize") minimize(w);
    else if (op == "window.toggleMaximize") toggle_maximize(w);
    else {
      // Answer first: the close may destroy the page that asked.
      answer(true, nullptr);
      std::string label = w->label;
      post_main([label] {
        if (Window* x = find_window(label)) close(x);
      });
      return;
    }
    return answer(true, nullptr);
  }
  if (op == "window.startDragging" || op == "window.startResizeDragging") {
    if (!need(Op::move_resize)) return refuse();
    if (op == "window.startDragging") {
      start_move_drag(w);
    } else {
      GdkWindowEdge edge;
      std::string e = args.value("edge", "");
      if (!edge_from_name(e, &edge)) return answer(false, "unknown edge: " + e);
      start_resize_drag(w, e);
    }
    return answer(true, nullptr);
  }
  if (op == "window.setSize" || op == "window.setAlwaysOnTop") {
    if (!need(Op::on_top_and_size)) return refuse();
    if (op == "window.setSize") {
      if (!args.contains("width") || !args["width"].is_number() || !args.contains("height") ||
          !args["height"].is_number())
        return answer(false, "setSize needs width and height");
      set_inner_size(w, static_cast<int>(args["width"].get<double>()), static_cast<int>(args["height"].get<double>()));
    } else {
      set_keep_above(w, args.value("on", false));
    }
    return answer(true, nullptr);
  }
  if (op == "dialog.open") {
    if (!need(Op::folder_dialog)) return refuse();
    // The pick goes to the page as its text of the path (page_paths.h), and a start folder comes back the same way.
    // Only a full path: a relative one would be read against the folder the app started in.
    std::string asked = args.value("defaultPath", "");
    std::string start = full_path_refusal(asked) ? "" : path_from_text(asked).string();
    pick_folder(w, args.value("title", ""), start, args.value("directory", true),
                [answer](std::optional<std::string> path) {
                  if (path) answer(true, path_text(*path));
                  else answer(true, nullptr);
                });
    return;
  }
  if (op == "body.upload") {
    // One token per body, for this window and the size named, handed only
    // through the bridge: a frame of another origin never sees one.
    if (!args.contains("size") || !args["size"].is_number_unsigned())
      return answer(false, "an upload needs the body's size");
    auto size = args["size"].get<std::uint64_t>();
    if (size > kMaxBodyBytes)
      return answer(false, "the call's body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
    std::string token = posted_bodies().issue(w->label, static_cast<std::size_t>(size), PostedBodies::Clock::now());
    if (token.empty()) return answer(false, "no upload token could be made");
    return answer(true, token);
  }
  if (op == "opener.openUrl") {
    if (!need(Op::open_url)) return refuse();
    std::string url = args.value("url", "");
    if (!url_in_scope(url)) return answer(false, "not allowed: this address cannot be opened");
    if (auto err = open_url(url)) return answer(false, *err);
    return answer(true, nullptr);
  }
  if (op == "opener.reveal") {
    if (!need(Op::reveal_file)) return refuse();
    std::string path = args.value("path", "");
    if (auto refusal = full_path_refusal(path)) return answer(false, *refusal);
    if (auto err = reveal_item(path_from_text(path).string())) return answer(false, *err);
    return answer(true, nullptr);
  }
  answer(false, "unknown operation: " + op);
}

gboolean on_script_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer) {
  auto* pr = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  Window* w = window_for_ucm(ucm);
  // The id is read before the rest, so a call whose arguments cannot be read
  // still gets its answer, with the reader's reason.
  CallText call;
  // The call's text, kept until its body is decoded: the body is read in place.
  std::unique_ptr<char, decltype(&g_free)> held(nullptr, g_free);
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    held.reset(s);
    std::string_view text = s ? std::string_view(s) : std::string_view();
    if (text.size() > kMaxCallTextBytes) {
      // Too large to read at all: the id alone is taken, to answer it.
      call.id = leading_call_id(text).value_or(0);
      call.error = "the call is larger than " + std::to_string(kMaxCallTextBytes) + " bytes";
    } else {
      call = read_call_text(text);
    }
    if (!call.body_text) held.reset();
  } else {
    call.error = "a call is JSON text";
  }
  std::int64_t id = call.id;
  // The handler lives in an isolated world injected only into the app's top
  // frames; the page's address is checked again on every call all the same.
  const char* uri = w && w->view ? webkit_web_view_get_uri(w->view) : nullptr;
  if (!w || !w->app_window || !uri || !is_app_origin_uri(uri)) {
    send_reply(pr, id, false, "not allowed");
    return TRUE;
  }
  if (!call.msg) {
    send_reply(pr, id, false, call.error);
    return TRUE;
  }
  if (!call.msg->is_object()) {
    send_reply(pr, id, false, "malformed call");
    return TRUE;
  }
  json& msg = *call.msg;
  if (msg.contains("op") && msg["op"].is_string()) {
    json args = msg.contains("args") && msg["args"].is_object() ? std::move(msg["args"]) : json::object();
    run_op(w, msg["op"].get<std::string>(), args, [pr, id](bool ok, ojson v) { send_reply(pr, id, ok, v); });
    return TRUE;
  }
  if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
    send_reply(pr, id, false, "malformed call");
    return TRUE;
  }
  Invocation inv;
  inv.command = msg["cmd"].get<std::string>();
  inv.args = msg.contains("args") ? std::move(msg["args"]) : json::object();
  inv.window = w->label;
  // Raw bytes are decoded only for a command that takes them; for any other
  // they are dropped unread.
  // A body posted ahead of the call is taken (and so let go) whatever the command.
  std::optional<std::string> posted;
  if (auto t = msg.find("bodyTicket"); t != msg.end()) {
    posted = t->is_string() ? posted_bodies().take(w->label, t->get<std::string>(), PostedBodies::Clock::now())
                             : std::nullopt;
    if (!posted) {
      send_reply(pr, id, false, "the call's body was not found");
      return TRUE;
    }
  }
  if (g().handlers.takes_body && g().handlers.takes_body(inv.command)) {
    if (auto why = take_call_body(msg, &inv.body, &inv.headers, &call.body_text)) {
      send_reply(pr, id, false, *why);
      return TRUE;
    }
    if (posted) {
      if (!inv.body.empty()) {
        send_reply(pr, id, false, "a call carries one body");
        return TRUE;
      }
      inv.body = std::move(*posted);
    }
  }
  posted.reset();
  msg = json();
  call.body_text.reset();
  held.reset();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  inv.respond = [pr, id, answered](bool ok, ojson v) {
    if (answered->exchange(true)) return;
    if (on_main_thread()) {
      send_reply(pr, id, ok, v);
    } else {
      post_main([pr, id, ok, v = std::move(v)] { send_reply(pr, id, ok, v); });
    }
  };
  std::string name = inv.command;
  bool handled = false;
  if (g().handlers.command) {
    auto respond = inv.respond;
    handled = g().handlers.command(std::move(inv));
    if (!handled) respond(false, "Command " + name + " not found");
  } else {
    inv.respond(false, "Command " + name + " not found");
  }
  return TRUE;
}

// ----- window signals -------------------------------------------------------

void fire(Window* w, WindowEventKind kind, bool* prevent = nullptr) {
  WindowEvent ev;
  ev.window = w;
  ev.kind = kind;
  if (g().handlers.window_event) g().handlers.window_event(ev);
  if (prevent) *prevent = ev.prevent_close;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  bool prevent = false;
  fire(w, WindowEventKind::close_requested, &prevent);
  return prevent ? TRUE : FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  bool moved = e->x != w->last_x || e->y != w->last_y;
  bool resized = e->width != w->last_w || e->height != w->last_h;
  w->last_x = e->x;
  w->last_y = e->y;
  w->last_w = e->width;
  w->last_h = e->height;
  if (moved) fire(w, WindowEventKind::moved);
  if (resized) {
    fire(w, WindowEventKind::resized);
    emit_resized(w);
  }
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  bool was_max = w->maximized;
  w->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (w->maximized) w->maximize_asked = 0;
  w->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  fire(w, WindowEventKind::state_changed);
  if (was_max != w->maximized) emit_resized(w);
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data) {
  fire(static_cast<Window*>(data), WindowEventKind::focus_changed);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::string label = w->label;
  if (auto hook = std::move(w->on_destroyed)) hook();
  fire(w, WindowEventKind::destroyed);
  posted_bodies().drop_window(label);
  auto it = g().windows.find(label);
  if (it != g().windows.end()) {
    if (it->second->bg_css) g_object_unref(it->second->bg_css);
    if (it->second->pace_timer) g_source_remove(it->second->pace_timer);
    g().windows.erase(it);
  }
  // The app ends when its last window has closed.
  if (g().windows.empty() && g().loop_running) gtk_main_quit();
}

// Scheme and host of an address, for the log: never its path or query.
std::string origin_for_log(const char* uri) {
  if (!uri) return "(none)";
  std::string_view u(uri);
  auto sep = u.find("://");
  if (sep == std::string_view::npos) return std::string(u.substr(0, u.find(':')));
  auto end = u.find_first_of("/?#", sep + 3);
  return std::string(u.substr(0, end));
}

// App windows opened on the app's own page stay on the app's origin.
bool holds_app_origin(const Window* w) { return w->app_window && is_app_origin_uri(w->home_uri); }

// `where` says which frame: "" for the window's own page, "a frame of " for one inside it.
void refuse_app_page(Window* w, WebKitPolicyDecision* decision, const char* uri, const char* where) {
  std::fprintf(stderr, "quillmoor: refused to load %s in %swindow %s\n", origin_for_log(uri).c_str(), where,
               w->label.c_str());
  std::fflush(stderr);
  webkit_policy_decision_ignore(decision);
}

void refuse_top_navigation(Window* w, WebKitPolicyDecision* decision, const char* uri) {
  refuse_app_page(w, decision, uri, "");
}

// An app page (the app's scheme, any address) loads only as the top frame of
// an app window. Anywhere else (a YouTube or Google window, a frame in any
// window) it would share the app's origin and stored data without being the
// app, so it is refused at every step a load passes: the navigation asked for
// (link, script, form, history), each redirect, and the answer itself.
//
// An app window's main frame only ever shows the app's own pages: new windows
// never open, and any other top navigation (a frame setting top.location, a
// link or form aimed at _top) is refused. The pages open web links through
// the opener themselves. Frames inside the page load what they like, but
// never an app page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!w->app_window && uri && is_app_scheme_uri(uri)) {
      refuse_app_page(w, decision, uri, "");
      return TRUE;
    }
    if (w->on_navigate && w->on_navigate(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // (WebKit does not apply frame-ancestors to the app scheme's answers.)
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
    bool top = webkit_response_policy_decision_is_main_frame_main_resource(r);
    if (uri && is_app_scheme_uri(uri) && (!top || !holds_app_origin(w))) {
      refuse_app_page(w, decision, uri, top ? "" : "a frame of ");
      return TRUE;
    }
  }
  if (!w->app_window) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!holds_app_origin(w)) return FALSE;
  // Which frame a navigation is for is told only with its response: the main
  // frame's answer from anywhere but the app is refused before it is shown.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
    if (uri && is_app_origin_uri(uri)) return FALSE;
    refuse_top_navigation(w, decision, uri);
    return TRUE;
  }
  return FALSE;
}

// A top load that failed leaves the app page as it was, without WebKit's error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  return holds_app_origin(w) && !(uri && is_app_origin_uri(uri)) ? TRUE : FALSE;
}

// The last guard: should anything else ever commit in an app window's main
// frame, the window's own page is loaded again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_FINISHED && w->on_load_finished) {
    const char* uri = webkit_web_view_get_uri(view);
    w->on_load_finished(uri ? uri : "");
  }
  if (event == WEBKIT_LOAD_COMMITTED && !holds_app_origin(w)) {
    // Should an app page ever commit where it does not belong, it goes at once.
    const char* now = webkit_web_view_get_uri(view);
    if (now && is_app_scheme_uri(now)) {
      std::fprintf(stderr, "quillmoor: window %s showed an app page; leaving it\n", w->label.c_str());
      std::fflush(stderr);
      webkit_web_view_stop_loading(view);
      webkit_web_view_load_uri(view, "about:blank");
    }
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && is_app_origin_uri(uri)) return;
  std::fprintf(stderr, "quillmoor: window %s left its page for %s; loading it again\n", w->label.c_str(),
               origin_for_log(uri).c_str());
  std::fflush(stderr);
  std::string home = w->home_uri;
  webkit_web_view_load_uri(view, home.c_str());
}

// Where a page draws its own menu it cancels the event and WebKit shows nothing.
// Elsewhere only the editing and copying entries stay: navigation entries
// (reload, back, open in a new window) have no place in an app window.
bool keeps_context_action(WebKitContextMenuAction a) {
  switch (a) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool kept_action = false;
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (keeps_context_action(webkit_context_menu_item_get_stock_action(item))) kept_action = true;
    else webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  // Separators left at either end or doubled up go too.
  GList* now = g_list_copy(webkit_context_menu_get_items(menu));
  bool last_sep = true;
  for (GList* l = now; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    bool sep = webkit_context_menu_item_is_separator(item);
    if (sep && (last_sep || !l->next)) webkit_context_menu_remove(menu, item);
    else last_sep = sep;
  }
  g_list_free(now);
  return kept_action ? FALSE : TRUE;
}

void apply_background(Window* w, Rgba c) {
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  if (w->view) webkit_web_view_set_background_color(w->view, &rgba);
  if (!w->bg_css) {
    w->bg_css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w->gtk)), GTK_STYLE_PROVIDER(w->bg_css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[160];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
  gtk_css_provider_load_from_data(w->bg_css, css, -1, nullptr);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  // The driver drives the main window's view (it was made controllable at creation).
  if (Window* w = find_window("main")) return w->view;
  for (auto& [label, w] : g().windows)
    if (w->view) return w->view;
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Quillmoor");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace

// ----- public API ------------------------------------------------------------

bool on_main_thread() { return std::this_thread::get_id() == g().main_thread; }

void post_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

void run_on_main_sync(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  post_main([&] {
    fn();
    std::lock_guard l(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock l(m);
  cv.wait(l, [&] { return done; });
}

bool init(std::string* error, const InitOptions& options) {
  g().main_thread = std::this_thread::get_id();
  // Window placement, keep-above and positions need X11.
  setenv("GDK_BACKEND", "x11", 1);
  if (!options.program_name.empty()) g_set_prgname(options.program_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = "cannot open the display";
    return false;
  }
  auto local = options.ephemeral ? std::nullopt : local_data_dir();
  std::string data_dir, cache_dir;
  if (local) {
    ensure_dir(*local);
    ensure_dir(*local / "webview", 0700);
    data_dir = (*local / "webview").string();
    cache_dir = (*local / "webview" / "cache").string();
  }
  WebKitWebsiteDataManager* mgr =
      local ? webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                              cache_dir.c_str(), nullptr)
            : webkit_website_data_manager_new_ephemeral();
  g().context = webkit_web_context_new_with_website_data_manager(mgr);
  if (local) {
    WebKitCookieManager* cm = webkit_website_data_manager_get_cookie_manager(mgr);
    std::string cookies = (*local / "webview" / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(cm, cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(mgr);
  webkit_web_context_set_cache_model(g().context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  connect_web_extensions(g().context);
  webkit_web_context_register_uri_scheme(g().context, kAppScheme, serve_app_scheme, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(g().context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAppScheme);
  install_file_schemes(g().context);
  // The system's languages reach the pages as navigator.languages.
  std::vector<std::string> langs = preferred_languages_from_env();
  std::vector<const char*> ptrs;
  for (auto& l : langs) ptrs.push_back(l.c_str());
  ptrs.push_back(nullptr);
  if (!langs.empty()) webkit_web_context_set_preferred_languages(g().context, ptrs.data());
  // Automation only when a WebDriver started us: it sets the inspector address and we are asked for it.
  g().automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr && std::getenv("QM_AUTOMATION") != nullptr;
  if (g().automation) {
    webkit_web_context_set_automation_allowed(g().context, TRUE);
    g_signal_connect(g().context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  if (auto png = embedded::icon_png(32)) set_default_icon_png(*png);
  return true;
}

Window* create_window(const WindowOptions& o, std::string* error) {
  if (o.label.empty() || g().windows.count(o.label)) {
    if (error) *error = "a window labelled `" + o.label + "` already exists";
    return nullptr;
  }
  auto w = std::make_unique<Window>();
  w->label = o.label;
  w->app_window = is_app_window(o.label);
  w->gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->gtk, o.title.c_str());
  gtk_window_set_decorated(w->gtk, o.decorated);
  gtk_window_set_resizable(w->gtk, o.resizable);
  gtk_window_set_default_size(w->gtk, o.width, o.height);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry geo{};
    geo.min_width = o.min_width;
    geo.min_height = o.min_height;
    gtk_window_set_geometry_hints(w->gtk, nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_keep_above(w->gtk, o.keep_above);
  gtk_window_set_skip_taskbar_hint(w->gtk, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->gtk, o.skip_taskbar);
  gtk_window_set_accept_focus(w->gtk, o.focus);
  if (o.centered) gtk_window_set_position(w->gtk, GTK_WIN_POS_CENTER);
  if (o.x && o.y) gtk_window_move(w->gtk, *o.x, *o.y);
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w->gtk));
    if (gdk_screen_is_composited(screen)) {
      if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w->gtk), v);
      gtk_widget_set_app_paintable(GTK_WIDGET(w->gtk), TRUE);
    }
  }

  w->ucm = webkit_user_content_manager_new();
  attach_active_filters(w->ucm);
  if (w->app_window) {
    // The interface in the page's world, the forwarder in a world of its own; top frame only.
    std::string iface = page_interface_script(o.label);
    WebKitUserScript* s1 = webkit_user_script_new(iface.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->ucm, s1);
    webkit_user_script_unref(s1);
    std::string fwd = bridge_forwarder_script();
    WebKitUserScript* s2 =
        webkit_user_script_new_for_world(fwd.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->ucm, s2);
    webkit_user_script_unref(s2);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kBridgeHandler, kBridgeWorld);
    g_signal_connect(w->ucm, "script-message-with-reply-received::qm", G_CALLBACK(on_script_message), nullptr);
  }
  for (const auto& s : o.init_scripts) {
    WebKitUserScript* us = webkit_user_script_new(
        s.source.c_str(), s.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->ucm, us);
    webkit_user_script_unref(us);
  }

  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g().context, "user-content-manager",
                                         w->ucm, "website-policies", policies, "is-controlled-by-automation",
                                         g().automation ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("QM_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("QM_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(w->gtk), GTK_WIDGET(w->view));

  Window* raw = w.get();
  apply_background(raw, o.background);
  g_signal_connect(w->gtk, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(w->gtk, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(w->gtk, "window-state-event", G_CALLBACK(on_state), raw);
  g_signal_connect(w->gtk, "focus-in-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(w->gtk, "focus-out-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(w->gtk, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), raw);
  set_dark_theme(raw, o.dark_theme);

  std::string uri = o.page;
  if (w->app_window && uri.find("://") == std::string::npos) uri = std::string(kAppOrigin) + "/" + o.page;
  raw->home_uri = uri;
  raw->on_navigate = o.on_navigate;
  raw->on_load_finished = o.on_load_finished;
  raw->on_destroyed = o.on_destroyed;
  g().windows.emplace(o.label, std::move(w));
  gtk_widget_show(GTK_WIDGET(raw->view));
  gtk_widget_realize(GTK_WIDGET(raw->gtk));
  if (o.visible) gtk_widget_show(GTK_WIDGET(raw->gtk));
  webkit_web_view_load_uri(raw->view, uri.c_str());
  return raw;
}

void for_each_content_manager(const std::function<void(WebKitUserContentManager*)>& fn) {
  for (auto& [label, w] : g().windows)
    if (w && w->ucm) fn(w->ucm);
}

Window* find_window(std::string_view label) {
  auto it = g().windows.find(label);
  return it == g().windows.end() ? nullptr : it->second.get();
}

std::uint64_t refused_posted_bodies() { return g_refused_posts.load(); }

std::vector<std::string> window_labels() {
  std::vector<std::string> out;
  for (auto& [k, v] : g().windows) out.push_back(k);
  return out;
}

const std::string& label_of(const Window* w) { return w->label; }
GtkWindow* gtk_window_of(Window* w) { return w ? w->gtk : nullptr; }
WebKitWebView* web_view_of(Window* w) { return w ? w->view : nullptr; }

bool shows_app_page(WebKitWebView* view) {
  if (!is_app_window_view(view)) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri && is_app_origin_uri(uri);
}

void show(Window* w) {
  if (!w) return;
  gtk_widget_show(GTK_WIDGET(w->gtk));
}
void hide(Window* w) {
  if (w) gtk_widget_hide(GTK_WIDGET(w->gtk));
}
void focus(Window* w) {
  if (!w) return;
  gtk_window_present_with_time(w->gtk, gtk_get_current_event_time() ? gtk_get_current_event_time()
                                                                   : static_cast<guint32>(g_get_monotonic_time() / 1000));
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->gtk))) gdk_window_focus(gw, GDK_CURRENT_TIME);
}
void minimize(Window* w) {
  if (w) gtk_window_iconify(w->gtk);
}
void unminimize(Window* w) {
  if (w) gtk_window_deiconify(w->gtk);
}
void maximize(Window* w) {
  if (!w) return;
  if (!w->maximized) w->maximize_asked = g_get_monotonic_time();
  gtk_window_maximize(w->gtk);
}
void unmaximize(Window* w) {
  if (w) gtk_window_unmaximize(w->gtk);
}
void toggle_maximize(Window* w) {
  if (!w) return;
  if (is_maximized(w)) unmaximize(w);
  else maximize(w);
}
void close(Window* w) {
  if (w) gtk_window_close(w->gtk);
}
void destroy(Window* w) {
  if (w) gtk_widget_destroy(GTK_WIDGET(w->gtk));
}
bool is_visible(const Window* w) { return w && gtk_widget_get_visible(GTK_WIDGET(w->gtk)); }
// From the last window-state event, which reaches the handlers before GTK's own
// bookkeeping catches up.
bool is_maximized(const Window* w) { return w && w->maximized; }
bool is_minimized(const Window* w) { return w && w->minimized; }
bool is_maximizing(const Window* w) {
  // A window manager that refuses the maximize sends no state event: the wait ends on its own.
  return w && w->maximize_asked != 0 && g_get_monotonic_time() - w->maximize_asked < 1'500'000;
}
bool is_fullscreen(const Window* w) { return w && w->fullscreen; }
void set_background(Window* w, Rgba c) {
  if (w) apply_background(w, c);
}
void set_keep_above(Window* w, bool on) {
  if (w) gtk_window_set_keep_above(w->gtk, on);
}
void set_dark_theme(Window* w, bool dark) {
  (void)w;
  // GTK's dark preference is process-wide; every window follows the page's theme.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}
void set_inner_size(Window* w, int width, int height) {
  if (w) gtk_window_resize(w->gtk, width, height);
}
void move_to(Window* w, int x, int y) {
  if (w) gtk_window_move(w->gtk, x, y);
}
Rect outer_rect(const Window* w) {
  Rect r;
  if (!w) return r;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->gtk));
  if (gw) {
    GdkRectangle fr;
    gdk_window_get_frame_extents(gw, &fr);
    r = {fr.x, fr.y, fr.width, fr.height};
  } else {
    gtk_window_get_position(w->gtk, &r.x, &r.y);
    gtk_window_get_size(w->gtk, &r.width, &r.height);
  }
  return r;
}
Rect inner_rect(const Window* w) {
  Rect r;
  if (!w) return r;
  gtk_window_get_position(w->gtk, &r.x, &r.y);
  gtk_window_get_size(w->gtk, &r.width, &r.height);
  return r;
}
double scale_factor(const Window* w) { return w ? gtk_widget_get_scale_factor(GTK_WIDGET(w->gtk)) : 1.0; }

namespace {
bool pointer_root(Window* w, int* x, int* y) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w->gtk));
  GdkSeat* seat = gdk_display_get_default_seat(d);
  if (!seat) return false;
  GdkDevice* ptr = gdk_seat_get_pointer(seat);
  if (!ptr) return false;
  gdk_device_get_position(ptr, nullptr, x, y);
  return true;
}
}  // namespace

void start_move_drag(Window* w) {
  if (!w) return;
  int x = 0, y = 0;
  if (!pointer_root(w, &x, &y)) return;
  gtk_window_begin_move_drag(w->gtk, 1, x, y, gtk_get_current_event_time());
}

void set_resize_drag_override(Window* w, std::function<bool(std::string_view edge)> fn) {
  if (w) w->resize_override = std::move(fn);
}

void start_resize_drag(Window* w, std::string_view edge) {
  if (!w) return;
  GdkWindowEdge e;
  if (!edge_from_name(std::string(edge), &e)) return;
  if (w->resize_override && w->resize_override(edge)) return;
  int x = 0, y = 0;
  if (!pointer_root(w, &x, &y)) return;
  gtk_window_begin_resize_drag(w->gtk, e, 1, x, y, gtk_get_current_event_time());
}

void emit(std::string_view label, std::string name, ojson payload) {
  std::string l(label), text = dump_safe(payload);
  post_main([l, name = std::move(name), text = std::move(text)] {
    if (Window* w = find_window(l)) deliver(w, name, text);
  });
}

void emit_all(std::string name, ojson payload) {
  std::string text = dump_safe(payload);
  post_main([name = std::move(name), text = std::move(text)] {
    for (auto& [label, w] : g().windows) deliver(w.get(), name, text);
  });
}

void emit_all_paced(std::string name, ojson payload) {
  std::string text = dump_safe(payload);
  post_main([name = std::move(name), text = std::move(text)] {
    for (auto& [label, w] : g().windows) deliver_paced(w.get(), name, text);
  });
}

int run(AppHandlers handlers) {
  g().handlers = std::move(handlers);
  g().main_thread = std::this_thread::get_id();
  post_main([] {
    if (!g().handlers.setup) return;
    if (auto err = g().handlers.setup()) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", err->c_str());
      std::fflush(stderr);
      std::_Exit(101);
    }
  });
  g().loop_running = true;
  gtk_main();
  g().loop_running = false;
  return g().exit_code;
}

void exit_on_terminate_signal() {
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean {
    exit_app(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void exit_app(int code) {
  post_main([code] {
    g().exit_code = code;
    // By label: a window's destroy handler may already have taken another one with it.
    for (const std::string& label : window_labels())
      if (Window* w = find_window(label)) gtk_widget_destroy(GTK_WIDGET(w->gtk));
    if (g().loop_running) gtk_main_quit();
  });
}

}  // namespace qm::platform
