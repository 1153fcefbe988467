/*
 * Carries out the page's requests about its data folder: reporting, choosing, forgetting,
 * previewing, saving and recovering. This computer's app data directory holds the pointer file
 * that names the chosen folder, while the state kept in AppState also says whether that folder is
 * usable now. Functions that change the pointer write the file first and the state afterwards. A
 * save goes to this computer's copy first, then to the folder's copy when one is usable. Failures
 * the user should hear of leave as CommandError.
 */
#include "datafolder/commands.h"

#include <mutex>
#include <system_error>

#include "datafolder/restore.h"
#include "platform/json_read.h"
#include "platform/json_words.h"
#include "platform/page_paths.h"
#include "platform/files.h"
#include "platform/trash.h"
#include "platform/volumes.h"

namespace fs = std::filesystem;

namespace qm {
namespace {

fs::path app_data_or_fail() {
  auto dir = platform::app_data_dir();
  if (!dir) throw CommandError("unknown path");
  return *dir;
}

// The error_code overload turns a failed lookup into false instead of an exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Checks only that the argument is an object. Values inside it that are not strings pass here and
// are dropped when app_data_text builds the file.
json storage_arg(Call& c, std::string_view key) {
  return c.record<json>(key, [](const json& v) {
    if (!v.is_object()) throw ArgError("invalid type: " + json_found_words(v) + ", expected a map");
    return v;
  });
}

ojson keep_list() {
  ojson keep = ojson::array();
  for (const char* k : kPerComputerKeys) keep.push_back(k);
  return keep;
}

// Missing text, text that is not JSON and JSON of another type all count as 0; the entries
// themselves are not checked.
std::uint64_t array_length(const std::optional<std::string>& text) {
  if (!text) return 0;
  json v = platform::read_json(*text);
  return (!v.is_discarded() && v.is_array()) ? v.size() : 0;
}

}  // namespace

// Taking the notices empties their list, so a second call does not repeat them unless they were
// noted again in between.
ojson data_folder_status(AppState& app) {
  DataFolder now = data_folder_now(app);
  ojson out = ojson::object();
  out["folder"] = now.folder ? ojson(platform::path_text(*now.folder)) : ojson(nullptr);
  out["found"] = now.usable;
  // What the user is to hear of, when anything: copies read with some text replaced, or set aside.
  if (json notices = take_data_notices(); !notices.empty()) out["notices"] = ojson(notices);
  return out;
}

// The pointer file goes before the state, so a failure leaves the state as it was. The files in
// the folder itself stay where they are.
void clear_data_folder(AppState& app) {
  fs::path app_data = app_data_or_fail();
  if (auto err = write_data_folder_file(app_data, std::nullopt)) throw CommandError("Couldn't forget the folder: " + *err);
  set_data_folder_state(app, DataFolder{});
}

// The folder's copy wins when the folder turns up within the wait; this computer's copy serves
// when no folder is chosen, when it stays away, or when its copy does not read. "storage" is null
// when no copy could be used.
ojson recover_data(AppState& app, const Pause& pause) {
  fs::path app_data = app_data_or_fail();
  std::optional<json> storage;
  auto chosen = read_data_folder_file(app_data);
  if (!chosen) {
    storage = read_app_data_or_set_aside(app_data);
  } else if (wait_for_folder(*chosen, pause)) {
    set_data_folder_state(app, DataFolder{*chosen, true});
    copy_channels_to_sources(*chosen, app_data);
    storage = read_app_data_or_set_aside(*chosen);
    if (!storage) storage = read_app_data_or_set_aside(app_data);
  } else {
    storage = read_app_data_or_set_aside(app_data);
  }
  ojson out = ojson::object();
  out["keep"] = keep_list();
  out["storage"] = storage ? ojson(*storage) : ojson(nullptr);
  return out;
}

// This computer's copy is saved first, so it is already up to date if the folder turns out to be
// missing and the call throws.
bool save_app_data(AppState& app, const json& storage, std::uint64_t base) {
  SaveOutcome local;
  bool local_tried = false;
  if (auto app_data = platform::app_data_dir()) {
    std::error_code ec;
    fs::create_directories(*app_data, ec);
    local = save_app_data_to(*app_data, storage, base);  // its failure is silent
    local_tried = true;
  }
  // The folder the list's own load and save use (data_folder_channels_file): set and usable.
  DataFolder now = data_folder_now(app);
  // With no usable folder the local copy is the one that counts. The answer is false only when
  // that save was tried and the guard declined it, which shows as neither written nor an error.
  if (!now.folder || !now.usable) return !(local_tried && !local.written && !local.error);
  fs::path folder = *now.folder;
  if (!platform::folder_present(folder)) {
    // Marked unusable before throwing, so later saves stop at the local copy until the state is
    // set again.
    set_data_folder_state(app, DataFolder{folder, false});
    throw CommandError("Your data folder isn't there any more.");
  }
  SaveOutcome there = save_app_data_to(folder, storage, base);
  if (there.error) throw CommandError(*there.error);
  return there.written;
}

void set_data_folder(AppState& app, const std::string& folder_text, bool take, const std::optional<json>& storage) {
  fs::path app_data = app_data_or_fail();
  fs::path folder(folder_text);
  // Read before the pointer is rewritten below, because the clean-up at the end needs the previous
  // folder.
  auto old = read_data_folder_file(app_data);
  // Held to the end, so code that takes the same lock cannot change the channel list halfway
  // through the switch.
  std::lock_guard<std::mutex> hold(app.sources_lock);
  if (take) {
    // The folder is named first: a start after a kill at any later moment finishes
    // the job from the folder (its list and its store), never a mix of both computers'.
    if (auto err = write_data_folder_file(app_data, folder)) throw CommandError("Couldn't remember the folder: " + *err);
    platform::hold_here_for_tests("take-over");
    copy_channels_to_sources(folder, app_data);
  } else {
    // Without take the order is the reverse: both files are written before the folder is named, so
    // a failure here leaves the pointer on the previous choice.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !is_folder(folder))
      throw CommandError("Couldn't make the folder " + folder_text + ": " +
                         (ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message()));
    // A computer with no list yet still gets a valid channels.json, holding an empty array.
    auto bytes = platform::read_file(app_data / kSourcesFile);
    if (auto err = write_file_atomically(folder / kChannelsFile, bytes ? *bytes : std::string("[]")))
      throw CommandError("Couldn't save your channels there: " + *err);
    if (auto err = write_app_data(folder, storage && storage->is_object() ? *storage : json::object()))
      throw CommandError(*err);
  }
  if (!take) {
    if (auto err = write_data_folder_file(app_data, folder)) throw CommandError("Couldn't remember the folder: " + *err);
  }
  // The old folder's copies go only after the new ones exist and the pointer names them. Each file
  // is recycled only if its counterpart is present in the new folder, and a failure to recycle
  // does not undo the switch.
  if (!take && old && !same_path(*old, folder)) {
    for (const char* name : {kChannelsFile, kAppDataFile}) {
      fs::path was = *old / name, now = folder / name;
      // The same file reached another way (a link, a bind mount) is what was just written.
      if (is_file(was) && is_file(now) && !platform::same_file(was, now)) (void)platform::recycle_file(was);
    }
  }
  set_data_folder_state(app, DataFolder{folder, true});
}

// Uses read_app_data rather than the variant that sets files aside, so previewing a folder does
// not rename an unreadable file in it.
ojson peek_data_folder(const std::string& folder_text) {
  fs::path folder(folder_text);
  ojson out = ojson::object();
  // The page's own text of the folder (page_paths.h), which names it exactly.
  out["folder"] = platform::path_text(folder);
  out["hasData"] = is_file(folder / kAppDataFile) || is_file(folder / kChannelsFile);
  out["channels"] = array_length(platform::read_file(folder / kChannelsFile));
  auto storage = read_app_data(folder);
  std::uint64_t playlists = 0;
  if (storage) {
    auto it = storage->find("library");
    if (it != storage->end() && it->is_string()) {
      // The "library" value is itself JSON text inside a string, so it needs a second parse before
      // its lists can be counted.
      json lib = platform::read_json(it->get_ref<const std::string&>());
      if (!lib.is_discarded() && lib.is_object()) {
        auto lists = lib.find("lists");
        if (lists != lib.end() && lists->is_array()) playlists = lists->size();
      }
    }
  }
  out["playlists"] = playlists;
  std::uint64_t saved = 0;
  // The document is read again because read_app_data returns only its "storage" object. A missing,
  // negative or fractional "saved" is reported as 0.
  if (auto text = platform::read_file(folder / kAppDataFile)) {
    json doc = platform::read_json(*text);
    if (!doc.is_discarded() && doc.is_object()) {
      auto it = doc.find("saved");
      if (it != doc.end() && it->is_number_unsigned()) saved = it->get<std::uint64_t>();
      else if (it != doc.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) saved = it->get<std::uint64_t>();
    }
  }
  out["saved"] = saved;
  out["storage"] = storage ? ojson(*storage) : ojson(nullptr);
  return out;
}

void register_datafolder_commands(Dispatcher& d) {
  d.add("data_folder_status", Runs::main, [](Call&) -> ojson { return data_folder_status(app_state()); });
  d.add("clear_data_folder", Runs::main, [](Call&) -> ojson {
    clear_data_folder(app_state());
    return nullptr;
  });
  d.add("recover_data", Runs::blocking, [](Call&) -> ojson { return recover_data(app_state()); });
  d.add("save_app_data", Runs::blocking, [](Call& c) -> ojson {
    json storage = storage_arg(c, "storage");
    // A missing base counts as 0, the value that makes save_app_data_to refuse to replace a copy
    // stamped above 0.
    std::uint64_t base = c.opt_u64("base").value_or(0);
    return save_app_data(app_state(), storage, base);
  });
  d.add("set_data_folder", Runs::blocking, [](Call& c) -> ojson {
    std::string folder = c.path("folder").string();
    bool take = c.boolean("take");
    std::optional<json> storage;
    if (c.opt_value("storage")) storage = storage_arg(c, "storage");
    set_data_folder(app_state(), folder, take, storage);
    return nullptr;
  });
  d.add("peek_data_folder", Runs::blocking, [](Call& c) -> ojson {
    fs::path folder = c.path("folder");
    ojson out = peek_data_folder(folder.string());
    // The folder in use reached another way (a link to it, a bind mount) is the same folder.
    DataFolder now = data_folder_now(app_state());
    // The key is added only when true; the page has to read its absence as false.
    if (now.folder && now.usable && platform::same_path(*now.folder, folder.string())) out["inUse"] = true;
    return out;
  });
}

}  // namespace qm
