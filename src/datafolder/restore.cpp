/*
 * Turns a saved copy of the page's store into a script for the page to run, and decides at
 * start-up which copy that is. When a data folder has been chosen, prepare_data_folder waits for
 * it, looks for it on other drives if it is missing, and records the outcome in AppState under its
 * lock before reading a copy. A reachable folder's copy goes in whatever its age; in the other
 * cases this computer's own copy goes in only if its stamp is newer. Both scripts embed the copy
 * as a string literal and share one routine that replaces the store or rolls it back.
 */
#include "datafolder/restore.h"

#include <mutex>

#include "platform/app.h"
#include "platform/volumes.h"

namespace fs = std::filesystem;

namespace qm {
namespace {

// Shared by both scripts: puts `saved` in place of the store, keeping the keys
// of `keep`; a write that throws part-way puts every earlier entry back, so the
// store is either the copy or what it was. Answers whether the copy is in.
constexpr const char* kPutInPlace = R"JS(
  function putInPlace(ls, saved, keep) {
    var before = [], i, k;
    for (i = 0; i < ls.length; i++) { k = ls.key(i); before.push([k, ls.getItem(k)]); }
    try {
      for (i = ls.length - 1; i >= 0; i--) {
        k = ls.key(i);
        if (keep.indexOf(k) < 0 && !Object.prototype.hasOwnProperty.call(saved, k)) ls.removeItem(k);
      }
      Object.keys(saved).forEach(function (key) { ls.setItem(key, saved[key]); });
      return true;
    } catch (e) {
      try {
        var had = {};
        before.forEach(function (pair) { had[pair[0]] = true; });
        for (i = ls.length - 1; i >= 0; i--) { k = ls.key(i); if (!had[k]) ls.removeItem(k); }
        before.forEach(function (pair) { ls.setItem(pair[0], pair[1]); });
      } catch (e2) {}
      return false;
    }
  }
)JS";

// Builds the `keep` argument of putInPlace as a JSON array. The list only prevents removal: a
// listed key that the copy also holds is still overwritten.
std::string keep_list(bool with_stamp) {
  json keep = json::array();
  if (with_stamp) keep.push_back(kStampKey);
  for (const char* k : kPerComputerKeys) keep.push_back(k);
  return compact_json(keep);
}

// The store as a JSON text inside a JSON string, read with JSON.parse: every
// key, "__proto__" included, becomes an own entry.
std::optional<std::string> store_literal(const json& storage) {
  // Keys are looked up by name in the script, so an array or a bare value cannot serve as a store.
  if (!storage.is_object()) return std::nullopt;
  try {
    // The strict handler throws on text that is not valid UTF-8, which ends in no script instead
    // of an altered copy. The second dump quotes the first: {"a":"b"} becomes "{\"a\":\"b\"}".
    std::string inner = storage.dump(-1, ' ', false, json::error_handler_t::strict);
    return json(inner).dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The emitted `return` leaves the enclosing function, so this text must stand inside the script's
// wrapper and ahead of anything that touches storage.
std::string origin_check() {
  return std::string("  if (location.protocol + '//' + location.host !== ") + json(platform::kAppOrigin).dump() +
         ") return;\n";
}

}  // namespace

std::optional<std::string> folder_restore_script(const json& storage) {
  auto literal = store_literal(storage);
  if (!literal) return std::nullopt;
  std::string s = "(function () {\n";
  s += origin_check();
  // The mark is set before the copy goes in, so a reload in the same window does not overwrite
  // what the page has stored since. If sessionStorage throws, the restore is skipped, as it could
  // not be limited to one run.
  s += "  try {\n"
       "    if (sessionStorage.getItem('qm-data-folder')) return;\n"
       "    sessionStorage.setItem('qm-data-folder', '1');\n"
       "  } catch (e) { return; }\n";
  s += kPutInPlace;
  s += "  try { putInPlace(localStorage, JSON.parse(" + *literal + "), " + keep_list(true) + "); } catch (e) {}\n";
  s += "})();\n";
  return s;
}

std::optional<std::string> local_restore_script(const json& storage) {
  auto literal = store_literal(storage);
  if (!literal) return std::nullopt;
  std::string stamp = json(kStampKey).dump();
  std::string s = "(function () {\n";
  s += origin_check();
  s += "  try {\n"
       "    if (sessionStorage.getItem('qm-restore-checked')) return;\n"
       "    sessionStorage.setItem('qm-restore-checked', '1');\n"
       "  } catch (e) { return; }\n";
  s += kPutInPlace;
  // A missing stamp counts as 0, so a copy stamped 7 replaces an unstamped store, while 7 against
  // 7 changes nothing. The negated comparison also stops on a stamp that is not a number, because
  // NaN compares false.
  s += "  try {\n"
       "    var saved = JSON.parse(" + *literal + ");\n"
       "    var mine = localStorage.getItem(" + stamp + ");\n"
       "    var storeStamp = mine === null ? 0 : Number(mine);\n"
       "    var copyStamp = Object.prototype.hasOwnProperty.call(saved, " + stamp + ") ? Number(saved[" + stamp + "]) : 0;\n"
       "    if (!(copyStamp > storeStamp)) return;\n"
       "    if (putInPlace(localStorage, saved, " + keep_list(false) + ")) sessionStorage.setItem('qm-restored', '1');\n"
       "  } catch (e) {}\n";
  s += "})();\n";
  return s;
}

DataFolder data_folder_now(AppState& app) {
  std::lock_guard g(app.data_folder_lock);
  return app.data_folder;
}

void set_data_folder_state(AppState& app, DataFolder value) {
  std::lock_guard g(app.data_folder_lock);
  app.data_folder = std::move(value);
}

std::optional<std::string> prepare_data_folder(AppState& app, const fs::path& app_data, const Pause& pause) {
  // Serves both when no folder was chosen and when the chosen one cannot be reached.
  auto local_script = [&]() -> std::optional<std::string> {
    auto copy = read_app_data_or_set_aside(app_data);
    return copy ? local_restore_script(*copy) : std::nullopt;
  };
  auto chosen = read_data_folder_file(app_data);
  if (!chosen) return local_script();

  fs::path folder = *chosen;
  bool there = wait_for_folder(folder, pause);
  if (!there) {
    // The drive may have come back under another mount point.
    if (auto moved = platform::find_on_other_drive(folder, kAppDataFile)) {
      (void)write_data_folder_file(app_data, *moved);
      folder = *moved;
      there = true;
    }
  }
  // An unreachable folder is recorded too, with false beside it, so the choice is not lost from
  // the state.
  set_data_folder_state(app, DataFolder{folder, there});
  if (!there) return local_script();

  copy_channels_to_sources(folder, app_data);
  auto copy = read_app_data_or_set_aside(folder);
  return copy ? folder_restore_script(*copy) : std::nullopt;
}

}  // namespace qm
