// The least a GTK window with one web view takes here: a window the size of the
// app's main window showing a few lines of page. bench/app_scale.py runs it in the
// same desktop after the app and sets its memory beside the app's, so the app's
// figure can be read against what the toolkit and WebKit take before any of ours.
//
//     build/bench/bench_webview_floor [width height [address]]
//
// With an address the view shows that page instead (bench/app_scale.py gives it a
// page of the same pictures the app has on screen, at the size the app draws them).
// Prints "drawn" a second after the page has loaded (a page whose title reads "wait"
// when it has loaded: a second after its title reads "ready"), then stays until it
// is killed.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!DOCTYPE html><html><body style='background:#1b1a18;color:#ddd;font:14px sans-serif'>"
    "<h1>A web view</h1><p>A few lines of text and a script, nothing else.</p>"
    "<script>document.body.append(String(new Date().getFullYear()));</script></body></html>";

gboolean say_drawn(gpointer) {
  std::printf("drawn\n");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

bool waiting = false;

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (waiting && title && std::string_view(title) == "ready") {
    waiting = false;
    g_timeout_add(1000, say_drawn, nullptr);
  }
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // A second after the load ends, the page has been painted and its process is settled;
  // a page with work after its load (a clip to play) says when that is done.
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* title = webkit_web_view_get_title(view);
  if (title && std::string_view(title) == "wait") {
    waiting = true;
    on_title(view, nullptr, nullptr);
  } else {
    g_timeout_add(1000, say_drawn, nullptr);
  }
}

void on_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  std::fprintf(stderr, "the web process ended\n");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int width = argc > 2 ? std::atoi(argv[1]) : 1280;
  int height = argc > 2 ? std::atoi(argv[2]) : 820;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), width, height);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_gone), nullptr);
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show_all(win);
  // The app's own cache model, so pictures are kept as the app keeps them.
  webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (argc > 3) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[3]);
  else webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_main();
  return 0;
}
