// Quillmoor Setup: installs, updates and uninstalls the application for the
// current user. One window, `setup`, shows the setup page, which drives
// everything through the commands below and the `progress` event.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "platform/commands.h"
#include "platform/embedded.h"
#include "platform/permissions.h"
#include "platform/portal.h"
#include "platform/processes.h"
#include "platform/shell_os.h"
#include "platform/system.h"
#include "platform/user_dirs.h"
#include "setup/close_app.h"
#include "setup/installer.h"
#include "setup/payload.h"
#include "setup/setup_names.h"

using namespace qm;
using namespace qm::setup;
using platform::CommandArgs;
using platform::CommandFailed;
using platform::CommandRuns;

namespace {

// What the exit still has to do: set by a successful uninstall.
struct Leftovers {
  // Guards install_dir, which the uninstall thread writes and main reads once the event loop has
  // ended.
  std::mutex lock;
  // Stays empty unless an uninstall succeeded, so any other exit removes nothing.
  std::optional<fs::path> install_dir;
};

// Allocated once and not freed, so a detached worker can still lock it while the process is
// ending.
Leftovers& leftovers() {
  static Leftovers* l = new Leftovers();
  return *l;
}

// Set once in main, before the commands are registered and the window is made; after that it is
// just read.
bool g_uninstall = false;

void emit_progress(const std::string& step, double done) {
  ojson p;
  p["step"] = step;
  // JSON has no form for NaN or infinity, so a fraction that isn't finite goes out as null.
  if (std::isfinite(done)) p["done"] = done;
  else p["done"] = nullptr;
  platform::emit(kWindowLabel, "progress", std::move(p));
}

// A worker on a thread of its own; its one result is the command's answer.
void run_worker(platform::Reply reply, std::function<std::optional<std::string>()> work,
                std::function<void()> on_success = {}) {
  // The thread takes the reply and both callbacks with it and is detached, so the command handler
  // returns at once and the page hears the outcome later.
  std::thread([reply = std::move(reply), work = std::move(work), on_success = std::move(on_success)] {
    std::optional<std::string> result;
    try {
      result = work();
    } catch (...) {
      // An exception that left the thread's function would end the whole process, so it becomes an
      // error answer instead.
      result = "the install thread stopped";
    }
    // Runs before the reply: once the page hears of success it may ask to quit, and what the exit
    // needs must already be recorded.
    if (!result && on_success) on_success();
    if (result) reply(false, *result);
    else reply(true, nullptr);
  }).detach();
}

void register_commands(platform::CommandTable& t) {
  t.add("info", CommandRuns::main, [](CommandArgs&) -> ojson {
    return setup_info(g_uninstall, user_places(), built_in_payload(), platform::temp_dir());
  });
  t.add_async("pick_folder", [](CommandArgs& a, platform::Reply reply) {
    std::string current = a.text("current");
    platform::pick_folder(platform::find_window(kWindowLabel), "Where to install Quillmoor",
                          pick_start(current, platform::home_dir()), true, [reply](std::optional<std::string> picked) {
                            // No folder picked is answered as a success with null, not as an
                            // error. Picking /data/apps answers /data/apps/Quillmoor, while
                            // /data/quillmoor stays as it is.
                            auto answer = pick_answer(picked);
                            if (answer) reply(true, *answer);
                            else reply(true, nullptr);
                          });
  });
  // Registered as blocking because closing waits for running processes to end.
  t.add("close_app", CommandRuns::blocking, [](CommandArgs& a) -> ojson {
    std::string dir = a.text("dir");
    close_app(dir, close_limits());
    return nullptr;
  });
  t.add_async("install", [](CommandArgs& a, platform::Reply reply) {
    InstallArgs args;
    // The values are copied into args here, because the worker runs after this handler and its
    // CommandArgs reference are gone.
    args.dir = a.text("dir");
    args.desktop = a.boolean("desktop");
    args.start_menu = a.boolean("startMenu");
    run_worker(std::move(reply), [args] {
      return install_worker(args, built_in_payload(), user_places(), emit_progress);
    });
  });
  t.add_async("uninstall", [](CommandArgs& a, platform::Reply reply) {
    bool remove_data = a.boolean("removeData");
    // One Places value serves both the folder lookup and the worker, so the two agree on where
    // things are. The page sends just removeData; it has no say in the folder.
    Places places = user_places();
    auto dir = uninstall_folder(places);
    // Thrown before the reply is handed over, so no thread starts when there is no folder to work
    // on.
    if (!dir) throw CommandFailed(kNotFoundSentence);
    fs::path folder = *dir;
    run_worker(
        std::move(reply),
        [folder, remove_data, places] {
          return uninstall_worker(folder, remove_data, built_in_payload(), places, emit_progress);
        },
        [folder] {
          std::lock_guard g(leftovers().lock);
          leftovers().install_dir = folder;
        });
  });
  t.add("launch", CommandRuns::main, [](CommandArgs& a) -> ojson {
    fs::path dir = a.text("dir");
    fs::path program = dir / names::kAppExecutable;
    // The setup program exits only after the application has started; on failure the window stays
    // open and the page gets the reason.
    if (auto err = platform::spawn_in_session(program.string(), {program.string()}, dir))
      throw CommandFailed("Couldn't open Quillmoor: " + *err);
    platform::exit_app(0);
    return nullptr;
  });
  t.add("quit", CommandRuns::main, [](CommandArgs&) -> ojson {
    platform::exit_app(0);
    return nullptr;
  });
  t.add("ready", CommandRuns::main, [](CommandArgs&) -> ojson {
    if (platform::Window* w = platform::find_window(kWindowLabel)) {
      platform::show(w);
      platform::focus(w);
    }
    return nullptr;
  });
}

// Gives nothing on success, else the reason the window could not be made. main passes it to the
// platform as the setup handler.
std::optional<std::string> create_setup_window() {
  platform::WindowOptions o;
  o.label = kWindowLabel;
  o.page = "index.html";
  o.title = g_uninstall ? "Uninstall Quillmoor" : kSetupProductName;
  o.width = 720;
  o.height = 460;
  o.resizable = false;
  // Kept hidden until the page calls "ready" or the fallback below fires, so an unpainted window
  // isn't shown.
  o.visible = false;
  o.centered = true;
  o.decorated = true;
  o.background = {names::kDarkBackground[0], names::kDarkBackground[1], names::kDarkBackground[2],
                  names::kDarkBackground[3]};
  // GTK's dark preference (and with it the page's colour scheme) follows the desktop's.
  auto scheme = platform::system_color_scheme();
  // Any answer other than prefer_light gives the dark theme; the watcher below applies the same
  // test to later changes.
  o.dark_theme = scheme != platform::ColorScheme::prefer_light;
  std::string error;
  platform::Window* w = platform::create_window(o, &error);
  if (!w) return error.empty() ? std::string("the window could not be made") : error;
  platform::watch_system_color_scheme([](platform::ColorScheme s) {
    platform::set_dark_theme(platform::find_window(kWindowLabel), s != platform::ColorScheme::prefer_light);
  });
  // Shown after 2 s even when the page never says it is ready.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The window is looked up again on the main thread, since it may have been closed during the
    // two seconds.
    platform::post_main([] {
      if (platform::Window* x = platform::find_window(kWindowLabel)) platform::show(x);
    });
  }).detach();
  return std::nullopt;
}

[[noreturn]] void cannot_start(const std::string& why) {
  std::fprintf(stderr, "couldn't start the installer%s%s\n", why.empty() ? "" : ": ", why.c_str());
  std::fflush(stderr);
  // Leaves at once without running static destructors.
  std::_Exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto self = platform::self_exe_path();
  // The installed copy is named uninstall-quillmoor, so starting it enters uninstall mode without
  // the switch.
  g_uninstall = uninstall_mode(args, self ? std::optional<std::string>(self->filename().string()) : std::nullopt);

  platform::set_program_windows({kWindowLabel});
  // Static, so the command handler below can use it without capturing it.
  static platform::CommandTable table;
  register_commands(table);

  bool built = false;
  // Registration gets a thread with an 8 MiB stack (8 << 20 = 8388608 bytes). Exceptions are
  // caught inside it, and built stays false to tell main that it failed.
  if (auto err = platform::run_on_thread_with_stack(8u << 20, [&] {
        try {
          qm_register_embedded();
          built = true;
        } catch (...) {
        }
      }))
    cannot_start(*err);
  if (!built) cannot_start("");

  std::string error;
  platform::InitOptions init;
  init.ephemeral = true;
  init.program_name = "quillmoor-setup";
  if (!platform::init(&error, init)) cannot_start(error);
  platform::AppHandlers handlers;
  handlers.command = [](Invocation inv) { return table.dispatch(std::move(inv)); };
  handlers.setup = create_setup_window;
  int code = platform::run(std::move(handlers));
  {
    // The folder may hold the very program that is running, so its removal waits until the event
    // loop has ended.
    std::lock_guard g(leftovers().lock);
    if (leftovers().install_dir) remove_leftovers(*leftovers().install_dir);
  }
  // _Exit does not flush stdio buffers, so they are all written out first.
  std::fflush(nullptr);
  // Detached threads (a worker, the fallback show) must not meet the static destructors.
  std::_Exit(code);
}
