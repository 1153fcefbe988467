/*
 * Finds the folders a killed run may have littered and clears them. sweep_places settles the data
 * folder first, because that decides which store is read, and the store in turn names the download
 * folder. sweep_strays then works from the resulting SweepPlaces alone and skips each place left
 * empty.
 */
#include "main/start_sweep.h"

#include "datafolder/files.h"
#include "datafolder/restore.h"
#include "downloads/engine.h"
#include "downloads/library.h"
#include "platform/files.h"
#include "platform/json_read.h"
#include "platform/page_paths.h"
#include "platform/runtime.h"
#include "platform/temp.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// The download folder the store's settings name, when it is a full path.
std::optional<fs::path> stored_download_folder(const std::optional<json>& storage) {
  if (!storage) return std::nullopt;
  auto it = storage->find("settings");
  if (it == storage->end() || !it->is_string()) return std::nullopt;
  // The settings are JSON text inside a JSON string, hence the second parse: {"settings":
  // "{\"downloadFolder\": \"/srv/clips\"}"} yields /srv/clips.
  json settings = platform::read_json(it->get_ref<const std::string&>());
  if (!settings.is_object()) return std::nullopt;
  auto f = settings.find("downloadFolder");
  if (f == settings.end() || !f->is_string()) return std::nullopt;
  const std::string& text = f->get_ref<const std::string&>();
  if (platform::full_path_refusal(text)) return std::nullopt;
  return platform::path_from_text(text);
}

}  // namespace

SweepPlaces sweep_places(AppState& app, const fs::path& app_data) {
  SweepPlaces out;
  DataFolder df = data_folder_now(app);
  // A folder that is set but not usable stays out, so the store is read from app_data and no data
  // folder is swept.
  if (df.folder && df.usable) out.data_folder = df.folder;
  auto storage = read_app_data(out.data_folder ? *out.data_folder : app_data);
  out.download_folder = stored_download_folder(storage);
  if (!out.download_folder) out.download_folder = downloads::default_download_folder();
  out.runtime_folder = platform::private_temp_dir();
  return out;
}

void sweep_strays(const SweepPlaces& places, const timespec& run_start) {
  if (places.data_folder) {
    platform::remove_write_leftovers_of(*places.data_folder / kAppDataFile);
    platform::remove_write_leftovers_of(*places.data_folder / kChannelsFile);
  }
  if (places.download_folder) downloads::sweep_download_folder(*places.download_folder, run_start);
  if (places.runtime_folder) downloads::sweep_runtime_folder(*places.runtime_folder, run_start);
}

void sweep_strays_soon(AppState& app, const fs::path& app_data, const timespec& run_start) {
  // app is held by reference and must outlive the task; the path and the time are copied because
  // the caller may return first.
  platform::spawn_blocking([&app, app_data, run_start] { sweep_strays(sweep_places(app, app_data), run_start); });
}

}  // namespace qm
