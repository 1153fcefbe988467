// The web-process extension: gives the player frame's document request the app's
// Referer. Loaded by WebKit into every web process of the app's context; the UI
// process hands it the player bases as initialization data (an array of strings).
// The app's own pages get one function, `__qmEmbedReferer(address)`, called just
// before they make a player frame; only the next request for that address gets the
// header, and only when it has none.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "player/referer_rule.h"

namespace {

std::vector<std::string>& player_bases() {
  static std::vector<std::string> bases;
  return bases;
}

// Per page (by its id): the embed documents it named. Everything here runs on the web
// process's main thread.
std::map<guint64, qm::EmbedReferers>& named() {
  static std::map<guint64, qm::EmbedReferers> pages;
  return pages;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  auto it = named().find(webkit_web_page_get_id(page));
  if (it == named().end() || it->second.waiting() == 0) return FALSE;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!headers) return FALSE;
  const char* existing = soup_message_headers_get_one(headers, "Referer");
  const char* page_uri = webkit_web_page_get_uri(page);
  const char* uri = webkit_uri_request_get_uri(request);
  if (page_uri && uri &&
      it->second.take(page_uri, uri, existing != nullptr && *existing != '\0', player_bases()))
    soup_message_headers_replace(headers, "Referer", qm::kAppReferer);
  return FALSE;  // the request goes on
}

void on_named(const char* url, gpointer data) {
  if (url) named()[*static_cast<guint64*>(data)].expect(url);
}

// Each new window object of an app page's top frame gets the function; frames inside
// it (YouTube's among them) never do.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || std::string_view(uri).substr(0, std::string_view(qm::kAppPagePrefix).size()) != qm::kAppPagePrefix)
    return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!ctx) return;
  auto* id = g_new(guint64, 1);
  *id = webkit_web_page_get_id(page);
  named().erase(*id);  // a new document starts with nothing named
  JSCValue* fn = jsc_value_new_function(ctx, "__qmEmbedReferer", G_CALLBACK(on_named), id, g_free, G_TYPE_NONE, 1,
                                        G_TYPE_STRING);
  JSCValue* global = jsc_context_get_global_object(ctx);
  // Not writable, not enumerable, not configurable: the page cannot swap it for another.
  jsc_value_object_define_property_data(global, "__qmEmbedReferer", static_cast<JSCValuePropertyFlags>(0), fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(ctx);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
  GVariant* v = const_cast<GVariant*>(data);
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize n = 0;
    const gchar** items = g_variant_get_strv(v, &n);
    for (gsize i = 0; i < n; ++i) player_bases().emplace_back(items[i]);
    g_free(items);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
