// The web-process extension: gives the player frame's request the app's Referer.
// Loaded by WebKit into every web process of the app's context; the UI process
// hands it the player bases as initialization data (an array of strings).
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "player/referer_rule.h"

namespace {

std::vector<std::string>& player_bases() {
  static std::vector<std::string> bases;
  return bases;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!headers) return FALSE;
  const char* existing = soup_message_headers_get_one(headers, "Referer");
  const char* page_uri = webkit_web_page_get_uri(page);
  const char* uri = webkit_uri_request_get_uri(request);
  if (page_uri && uri &&
      qm::wants_app_referer(page_uri, uri, existing != nullptr && *existing != '\0', player_bases()))
    soup_message_headers_replace(headers, "Referer", qm::kAppReferer);
  return FALSE;  // the request goes on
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
}
