#include "main/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <thread>

#include "account/cookies_file.h"
#include "adblock/adblock.h"
#include "core/app_state.h"
#include "datafolder/restore.h"
#include "downloads/engine.h"
#include "main/frame.h"
#include "main/lifecycle.h"
#include "main/look_read.h"
#include "main/start_sweep.h"
#include "main/theme.h"
#include "notify/chime.h"
#include "place/place.h"
#include "platform/files.h"
#include "platform/mouse_buttons.h"
#include "platform/shell_os.h"
#include "platform/web_extensions.h"
#include "player/frame_controller.h"
#include "player/hosts.h"

namespace fs = std::filesystem;

namespace qm {

namespace {

// Lock files of the databases the web processes keep open: SQLite's shared
// memory file while a WAL connection lives, LevelDB's LOCK, and a profile lockfile.
bool is_lock_file_name(const std::string& name) {
  return name == "LOCK" || name == "lockfile" ||
         (name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0);
}

bool locked_by_other_process(const fs::path& file) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno != ENOENT && errno != ELOOP;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  // F_GETLK only asks; it reports locks of other processes, never ours.
  if (::fcntl(fd.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  return false;
}

}  // namespace

bool profile_busy(const fs::path& profile) {
  std::error_code ec;
  fs::recursive_directory_iterator it(profile, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    // The disk cache holds many files and no database another copy keeps open.
    if (it.depth() > 4 || (it.depth() == 0 && it->path().filename() == "cache" && it->is_directory(fec))) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(fec)) continue;
    if (is_lock_file_name(it->path().filename().string()) && locked_by_other_process(it->path())) return true;
  }
  return false;
}

void wait_for_profile_unlock(const fs::path& profile, std::chrono::milliseconds interval,
                             std::chrono::milliseconds limit) {
  auto start = std::chrono::steady_clock::now();
  while (profile_busy(profile)) {
    if (std::chrono::steady_clock::now() - start > limit) return;
    std::this_thread::sleep_for(interval);
  }
}

platform::WindowOptions main_window_options(const std::optional<std::string>& frame_controller,
                                            const std::optional<std::string>& restore_script) {
  platform::WindowOptions o;
  o.label = "main";
  o.page = "index.html";
  o.title = "Quillmoor";
  o.width = 1280;
  o.height = 820;
  o.min_width = 720;
  o.min_height = 480;
  o.visible = false;
  o.decorated = false;
  o.centered = true;
  o.dark_theme = true;
  o.background = {18, 17, 16, 255};
  if (frame_controller) o.init_scripts.push_back({*frame_controller, true});
  if (restore_script) o.init_scripts.push_back({*restore_script, false});
  return o;
}

void notify_clock() {
  for (;;) {
    std::this_thread::sleep_for(kNotifyTickInterval);
    platform::emit("main", "notify-tick");
  }
}

std::optional<std::string> setup_app(InstanceEvents events) {
  // Files made before this moment are a killed run's; the coarse clock is the one file times are taken from.
  timespec run_start{};
  clock_gettime(CLOCK_REALTIME_COARSE, &run_start);
  // A previous copy's web processes may still hold the shared profile.
  if (auto local = platform::local_data_dir()) wait_for_profile_unlock(*local / "webview");

  // Without the application data folder nothing can be kept: no start.
  auto app_data = platform::app_data_dir();
  if (!app_data) return std::string("unknown path");
  if (!platform::ensure_dir(*app_data)) return "cannot create the folder " + app_data->string();
  // A copy killed in the middle of a write leaves its temporary file behind.
  platform::remove_atomic_write_leftovers(*app_data);

  // The shared state, before any page (and so any command) exists.
  auto state = std::make_shared<AppState>();
  state->sources_path = *app_data / "sources.json";
  manage_app_state(state);

  // Tidying; none of it can stop the start.
  std::optional<std::string> restore_script = prepare_data_folder(*app_data);
  sweep_strays_soon(*state, *app_data, run_start);
  delete_cookie_files();
  clean_adblock_folders();

  // The controller runs in every frame first, the store's restore script after it.
  platform::WindowOptions options = main_window_options(youtube_frame_controller_script(), restore_script);
  // The page learns YouTube's bases before its own scripts run; the web process, the player hosts.
  options.init_scripts.insert(options.init_scripts.begin(), {player_hosts_script(youtube_hosts()), false});
  platform::set_web_extension_data(player_bases(youtube_hosts()));

  // look.json is read as on every platform, but no blur effect exists
  // here, so the window stays opaque and acrylic_applied stays false.
  (void)look_acrylic();

  std::string error;
  platform::Window* main = platform::create_window(options, &error);
  if (!main) return error.empty() ? std::string("the main window could not be built") : error;

  frame_main_window(main);
  // The page cannot tell the mouse's Back button from other presses; the window tells it.
  platform::on_back_button(main, [] { platform::emit("main", "mouse-back"); });
  restore_placement(main);

  // Never joined: they live as long as the process.
  std::thread(show_main_fallback).detach();
  std::thread(watch_instance_events, std::move(events)).detach();
  std::thread(notify_clock).detach();
  // GStreamer's start off the main thread, so the first card's chime costs what later ones do.
  prepare_chime();

  // Dark until the page says otherwise.
  set_caption_colors(main, false);
  return std::nullopt;
}

// ---- Call points ------------------------------------------------------------

std::optional<std::string> prepare_data_folder(const fs::path& app_data) {
  return prepare_data_folder(app_state(), app_data);
}
void delete_cookie_files() { account::delete_cookie_files(); }
void clean_adblock_folders() {
  adblock::clean_adblock_folders(adblock::adblock_base_folder());
  // Filters in force last time apply again to every window as it is made.
  adblock::load_enabled_filters();
}
void stop_all_downloads() { downloads::stop_all_downloads(); }
std::optional<std::string> youtube_frame_controller_script() { return frame_controller_script(youtube_hosts()); }

}  // namespace qm
