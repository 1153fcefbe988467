// The desktop framework over GTK and WebKitGTK: the event loop, windows and
// their web views by label, init scripts, events to pages and the command
// bridge. Everything here is called on the main thread unless it says "any thread".
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/invocation.h"
#include "platform/loopback_http.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace qm::platform {

inline constexpr const char* kAppScheme = "quillmoor";
// Origin of the app's own pages: quillmoor://app
inline constexpr const char* kAppOrigin = "quillmoor://app";

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct InitScript {
  std::string source;
  bool all_frames = false;  // false: top frame only
};

struct WindowOptions {
  std::string label;
  // An embedded page ("index.html") for the app's windows; a full https URL for the YouTube windows.
  std::string page;
  std::string title = "Quillmoor";
  int width = 800, height = 600;          // inner size, logical pixels
  int min_width = 0, min_height = 0;
  std::optional<int> x, y;                 // outer position, logical pixels
  bool visible = true;
  bool decorated = true;
  bool resizable = true;
  bool centered = false;
  bool keep_above = false;
  bool skip_taskbar = false;
  bool transparent = false;  // only where a compositor runs
  bool focus = true;
  bool dark_theme = true;
  Rgba background{255, 255, 255, 255};
  std::vector<InitScript> init_scripts;  // run at document start, in this order
  // Every navigation of the window's frames, the top one and those inside it, with the
  // target address (main thread); true cancels it.
  std::function<bool(const std::string& uri)> on_navigate;
  // A page of the top frame has finished loading, with its address (main thread).
  std::function<void(const std::string& uri)> on_load_finished;
  // The window is gone (main thread), whoever closed it.
  std::function<void()> on_destroyed;
};

class Window;

// Windows by label.
Window* create_window(const WindowOptions& options, std::string* error = nullptr);
Window* find_window(std::string_view label);
std::vector<std::string> window_labels();
// POSTs of raw bodies refused this run (no token handed to that window, or a foreign Origin).
std::uint64_t refused_posted_bodies();
const std::string& label_of(const Window* w);
GtkWindow* gtk_window_of(Window* w);
WebKitWebView* web_view_of(Window* w);
// Whether a web view is an app window's, showing one of the app's own pages.
bool shows_app_page(WebKitWebView* view);

void show(Window* w);
void hide(Window* w);
void focus(Window* w);
void minimize(Window* w);
void unminimize(Window* w);
void maximize(Window* w);
void unmaximize(Window* w);
void toggle_maximize(Window* w);
void close(Window* w);  // asks to close; the window event handler may prevent it
void destroy(Window* w);  // closes without asking
bool is_visible(const Window* w);
bool is_maximized(const Window* w);
bool is_minimized(const Window* w);
// A maximize the app asked for is under way: the window manager may move the window to the
// corner before its state event says maximized.
bool is_maximizing(const Window* w);
bool is_fullscreen(const Window* w);
void set_background(Window* w, Rgba c);
void set_keep_above(Window* w, bool on);
void set_dark_theme(Window* w, bool dark);
void set_inner_size(Window* w, int width, int height);  // logical pixels
void move_to(Window* w, int x, int y);                    // outer position, logical pixels
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
Rect outer_rect(const Window* w);  // logical pixels
Rect inner_rect(const Window* w);  // logical pixels
double scale_factor(const Window* w);
void start_move_drag(Window* w);
// edge: "n", "s", "e", "w", "ne", "nw", "se", "sw"
void start_resize_drag(Window* w, std::string_view edge);
// A drag of the window's own in place of the window manager's: while set, start_resize_drag
// first asks fn, and an answer of true (it took the drag) leaves the window manager out.
// An empty fn removes it.
void set_resize_drag_override(Window* w, std::function<bool(std::string_view edge)> fn);

// Events to pages: payload passed as a script argument, never spliced into script text.
void emit(std::string_view label, std::string name, ojson payload = nullptr);  // any thread
void emit_all(std::string name, ojson payload = nullptr);                      // any thread
// For events sent many times a second: each window gets them at most four times a second,
// together, in order with every other event (one sent meanwhile takes the waiting ones first).
void emit_all_paced(std::string name, ojson payload);  // any thread

// Queues fn onto the main loop; never waits (any thread).
void post_main(std::function<void()> fn);
// Runs fn on the main loop and waits for it (any thread but the main one; on it, runs fn at once).
void run_on_main_sync(const std::function<void()>& fn);
bool on_main_thread();

enum class WindowEventKind { close_requested, moved, resized, destroyed, theme_changed, focus_changed, state_changed };
struct WindowEvent {
  Window* window = nullptr;
  WindowEventKind kind = WindowEventKind::moved;
  bool prevent_close = false;  // set by the handler on close_requested
};

struct AppHandlers {
  // Every permitted command call from an app page; false = "Command {} not found".
  std::function<bool(Invocation)> command;
  // Whether a command takes a call's raw body and headers (Invocation.body, .headers).
  std::function<bool(const std::string&)> takes_body;
  std::function<void(WindowEvent&)> window_event;
  // Called once the loop is ready, before any window exists; an error text ends the start.
  std::function<std::optional<std::string>()> setup;
};

struct InitOptions {
  // A web context that keeps nothing on disk (no web-view folder, no cookies):
  // for a program that must leave no trace of its own, such as the setup.
  bool ephemeral = false;
  // The program's name as the desktop sees it (its window class); empty keeps GTK's.
  std::string program_name;
};

// A further secure, CORS-enabled scheme whose requests (path and headers,
// names lower-cased) are answered by handler on the blocking pool; only
// requests to "<name>://localhost/" reach it. Call before init.
using SchemeHandler = std::function<HttpAnswer(const HttpHead&)>;
void register_file_scheme(std::string name, SchemeHandler handler);

// Initialises GTK (X11 backend) and the shared web context. False with a reason when no display.
bool init(std::string* error, const InitOptions& options = {});
// Runs the event loop; returns the exit code given to exit_app.
int run(AppHandlers handlers);
// Ends the event loop with code (any thread): every window is closed first.
void exit_app(int code);
// A SIGTERM ends the event loop as exit_app(0) does (call before run).
void exit_on_terminate_signal();

}  // namespace qm::platform
