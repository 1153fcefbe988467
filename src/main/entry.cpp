// The program's entry: one copy per user, then the application is put
// together in a fixed order and the event loop runs until it ends.
#include <unistd.h>

#ifdef QM_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "account/commands.h"
#include "adblock/commands.h"
#include "comments/comments.h"
#include "core/dispatcher.h"
#include "datafolder/commands.h"
#include "downloads/engine.h"
#include "downloads/library.h"
#include "downloads/media_server.h"
#include "downloads/previews.h"
#include "downloads/screenshots.h"
#include "downloads/swatch.h"
#include "feeds/lists.h"
#include "feeds/sources.h"
#include "main/lifecycle.h"
#include "main/setup.h"
#include "main/shell_commands.h"
#include "main/single_instance.h"
#include "main/window_commands.h"
#include "notify/notify.h"
#include "notify/toasts.h"
#include "platform/app.h"
#include "platform/embedded.h"
#include "platform/runtime.h"
#include "platform/shell_os.h"
#include "player/window_commands.h"
#include "translate/models.h"

namespace {

// ===== Module command registrations: one line per module ======================
void register_all_commands(qm::Dispatcher& d) {
  qm::register_shell_commands(d);
  qm::register_window_commands(d);
  qm::register_channel_list_commands(d);
  qm::register_sources_commands(d);
  qm::register_notify_commands(d);
  qm::register_datafolder_commands(d);
  qm::downloads::register_downloads_commands(d);
  qm::downloads::register_library_commands(d);
  qm::downloads::register_swatch_commands(d);
  qm::downloads::register_media_commands(d);
  qm::adblock::register_adblock_commands(d);
  qm::translate::register_translate_commands(d);
  qm::downloads::register_previews_commands(d);
  qm::register_player_window_commands(d);
  qm::downloads::register_screenshot_commands(d);
  qm::account::register_account_commands(d);
  qm::comments::register_comments_commands(d);
}
// ==============================================================================

// ===== Managed state and schemes registered before the loop: one line each ====
// In this order: the notification queue (manage_toasts), then the qmfile
// scheme's request handler. The URL opener and the file dialogs are the
// platform's own and need nothing here.
void register_builder_pieces() {
  qm::manage_toasts();
  // The local media server's loopback front end, listening before any window exists.
  qm::downloads::start_media_server();
  qm::downloads::register_file_scheme();
}
// ==============================================================================

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  ::_exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: many blocking-pool threads reading pages at once would
  // otherwise each keep an arena of their own that no trim gives back.
  qm::platform::limit_malloc_arenas(8);
  std::vector<std::string> args(argv, argv + argc);

  // Hand over to a running copy, or become the one.
  std::optional<qm::InstanceEvents> events = qm::start_instance(args);
  if (!events) return 0;

  // The pieces, in order, then the command table.
  register_builder_pieces();
  register_all_commands(qm::dispatcher());

  // The application context (embedded pages) on a thread with an 8 MiB stack.
  bool built = false;
  std::string why;
  if (auto err = qm::platform::run_on_thread_with_stack(8u << 20, [&] {
        try {
          qm_register_embedded();
          built = true;
        } catch (const std::exception& e) {
          why = e.what();
        } catch (...) {
        }
      }))
    fatal("unable to create thread with 8MiB stack: " + *err);
  if (!built) fatal("the generated application context panicked during creation" + (why.empty() ? "" : ": " + why));

  // The loop; the process ends from inside it.
  std::string error;
  if (!qm::platform::init(&error)) fatal("error while running Quillmoor: " + error);
  auto shared_events = std::make_shared<qm::InstanceEvents>(std::move(*events));
  qm::platform::AppHandlers handlers;
  handlers.command = [](qm::Invocation inv) { return qm::dispatcher().dispatch(std::move(inv)); };
  handlers.takes_body = [](const std::string& name) { return qm::dispatcher().takes_body(name); };
  handlers.window_event = qm::handle_window_event;
  handlers.setup = [shared_events]() { return qm::setup_app(std::move(*shared_events)); };
#ifdef QM_LEAK_CHECK_AT_EXIT
  // Test harnesses end the app with SIGTERM: it leaves through the loop, so the leak check runs.
  qm::platform::exit_on_terminate_signal();
#endif
  int code = qm::platform::run(std::move(handlers));
  std::fflush(nullptr);
#ifdef QM_LEAK_CHECK_AT_EXIT
  // The leak check would otherwise never run: _exit skips it.
  __lsan_do_leak_check();
#endif
  // Threads that never end (the watcher, the tick) must not meet the static destructors.
  ::_exit(code);
}
