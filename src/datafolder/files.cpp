/*
 * Reads and writes the small JSON files behind the data folder: the pointer to the folder, the
 * page's store and the channel list. Reads go through one parser that first mends broken text and
 * notes it for the user; a file that still fails can be renamed aside instead of being
 * overwritten. Saves of the store pass a guard that compares stamps, then an atomic write, both
 * under a lock belonging to the target file. Notices collect in one shared list until they are
 * taken.
 */
#include "datafolder/files.h"

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/http.h"
#include "platform/json_read.h"
#include "platform/page_paths.h"
#include "platform/volumes.h"

namespace fs = std::filesystem;

namespace qm {
namespace {

// A clock set before 1970 gives 0 rather than wrapping to a huge unsigned number.
std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Per app-data.json target: one save at a time, and the last stamp written in this run.
struct Target {
  std::mutex lock;
  // Set after the first successful write, after which the check for an unreadable file already in
  // place is skipped.
  bool written_this_run = false;
  // The highest stamp written so far, empty until a store with a readable stamp has been written.
  std::optional<std::uint64_t> last_stamp;
};

// The key is the absolute, normalised path, so "/d/x/../app-data.json" and "/d/app-data.json"
// share one lock. Entries are never removed, which keeps the returned reference valid after
// table_lock is released.
Target& target_for(const fs::path& file) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<Target>> targets;
  std::lock_guard g(table_lock);
  auto& slot = targets[fs::absolute(file).lexically_normal().string()];
  if (!slot) slot = std::make_unique<Target>();
  return *slot;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The file's JSON, a text that only a mend makes readable noted for the user.
std::optional<json> parse(const std::optional<std::string>& text, const fs::path& file) {
  if (!text) return std::nullopt;
  bool mended = false;
  json v = platform::read_json(mend_json_text(*text, &mended));
  // Checked before the notice, so text that fails even after mending is not reported as mended.
  if (v.is_discarded()) return std::nullopt;
  if (mended) note_data_notice("mended", file);
  return v;
}

std::mutex notices_lock;
// Callers must hold notices_lock. The list is allocated once and never freed, so it stays usable
// while other static objects are being destroyed at exit.
json& notices() {
  static auto* n = new json(json::array());
  return *n;
}

// The caller must already hold t.lock; the mutex is not recursive, so taking it again here would
// be an error.
std::optional<std::string> write_app_data_unlocked(Target& t, const fs::path& folder, const json& storage) {
  fs::path file = folder / kAppDataFile;
  auto fail = [&](const std::string& err) { return "Couldn't save your data in " + folder.string() + ": " + err; };
  // An unreadable file is moved out of the way before the first write of the run. If that move
  // fails nothing is written, so the file is not lost under the new one.
  if (!t.written_this_run && is_file(file) && !read_app_data(folder)) {
    if (auto err = keep_aside(file)) return fail(*err);
  }
  int number = 0;
  if (auto err = platform::write_file_atomic(file, app_data_text(storage, now_ms()), &number))
    return fail(number == ENOSPC || number == EDQUOT ? std::string("the drive is full") : *err);
  t.written_this_run = true;
  // The maximum is kept because write_app_data does not compare stamps: storing an older one must
  // not lower the mark that save_app_data_to checks against.
  if (auto stamp = stamp_of(storage)) t.last_stamp = std::max(t.last_stamp.value_or(0), *stamp);
  return std::nullopt;
}

}  // namespace

// Works in two passes: invalid UTF-8 is replaced first, then the escapes are scanned. Replacements
// in the second pass keep the length, so the index stays valid. Text broken in other ways is left
// for the parser to reject.
std::string mend_json_text(std::string_view text, bool* changed) {
  std::string out = platform::utf8_lossy(text);
  bool any = out != text;
  auto hex4 = [&](std::size_t at, unsigned& v) {
    if (at + 4 > out.size()) return false;
    v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      char c = out[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  // Backslashes only stand inside strings; each begins a two-character escape or \uXXXX.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '\\') continue;
    unsigned u = 0;
    if (out[i + 1] != 'u' || !hex4(i + 2, u)) {
      ++i;
      continue;
    }
    bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    unsigned next = 0;
    if (high && i + 11 < out.size() && out[i + 6] == '\\' && out[i + 7] == 'u' && hex4(i + 8, next) &&
        next >= 0xDC00 && next <= 0xDFFF) {
      // A pair is twelve characters: eleven are skipped here and the loop adds the last.
      i += 11;  // a whole pair
      continue;
    }
    if (high || low) {
      out.replace(i + 2, 4, "FFFD");
      any = true;
    }
    i += 5;
  }
  if (changed) *changed = any;
  return out;
}

// A notice equal in kind, file and aside to one still waiting is dropped. Once the list has been
// taken, the same notice can be added again.
void note_data_notice(const char* kind, const fs::path& file, const std::optional<fs::path>& aside) {
  json n = json::object();
  n["kind"] = kind;
  n["file"] = platform::path_text(file);
  if (aside) n["aside"] = platform::path_text(*aside);
  std::lock_guard g(notices_lock);
  for (const auto& old : notices())
    if (old == n) return;
  notices().push_back(std::move(n));
}

json take_data_notices() {
  std::lock_guard g(notices_lock);
  json out = std::move(notices());
  // The moved-from value is no longer an array, so a fresh one is put back before the lock is
  // released.
  notices() = json::array();
  return out;
}

// Looks for a free name first, because a rename can replace an existing file: ".bad-100", then
// ".bad-100-1", ".bad-100-2" and so on. symlink_status makes a dangling link count as taken too.
// The notice is added only once the rename has succeeded.
std::optional<std::string> keep_aside(const fs::path& file) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  std::error_code ec;
  fs::path aside = file;
  aside += ".bad-" + std::to_string(secs);
  for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n) {
    aside = file;
    aside += ".bad-" + std::to_string(secs) + "-" + std::to_string(n);
  }
  fs::rename(file, aside, ec);
  if (ec) return ec.message();
  note_data_notice("setAside", file, aside);
  return std::nullopt;
}

bool is_per_computer_key(std::string_view key) {
  for (const char* k : kPerComputerKeys)
    if (key == k) return true;
  return false;
}

// The replace handler matters: with the default one, dump throws on a string that is not valid
// UTF-8.
std::string pretty_json(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::string> write_file_atomically(const fs::path& path, std::string_view bytes) {
  return platform::write_file_atomic(path, bytes);
}

std::optional<fs::path> read_data_folder_file(const fs::path& app_data) {
  auto v = parse(platform::read_file(app_data / kDataFolderFile), app_data / kDataFolderFile);
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("folder");
  if (it == v->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return platform::path_from_text(it->get_ref<const std::string&>());
}

std::optional<std::string> write_data_folder_file(const fs::path& app_data, const std::optional<fs::path>& folder) {
  fs::path file = app_data / kDataFolderFile;
  // The reader returns nothing for both a missing and an unreadable file; is_file tells the two
  // apart.
  bool damaged = is_file(file) && !read_data_folder_file(app_data);
  if (!folder) {
    // A damaged file is kept aside rather than thrown away.
    if (damaged) return keep_aside(file);
    std::error_code ec;
    fs::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return ec.message();
    return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(app_data, ec);
  if (ec) return ec.message();
  if (damaged) {
    if (auto err = keep_aside(file)) return err;
  }
  json doc = json::object();
  doc["about"] = kDataFolderAbout;
  doc["folder"] = platform::path_text(*folder);
  return write_file_atomically(file, pretty_json(doc));
}

// One value that is not a string makes the whole copy count as unreadable, while an empty object
// is accepted. Since callers may set such a file aside, app_data_text must go on filtering out
// other types.
std::optional<json> read_app_data(const fs::path& folder) {
  auto v = parse(platform::read_file(folder / kAppDataFile), folder / kAppDataFile);
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("storage");
  if (it == v->end() || !it->is_object()) return std::nullopt;
  for (const auto& [k, value] : it->items()) {
    (void)k;
    if (!value.is_string()) return std::nullopt;
  }
  return std::move(*it);
}

std::optional<json> read_app_data_or_set_aside(const fs::path& folder) {
  auto copy = read_app_data(folder);
  // A missing file is normal and is left unreported; only one that exists but does not read is
  // renamed.
  if (!copy && is_file(folder / kAppDataFile)) (void)keep_aside(folder / kAppDataFile);
  return copy;
}

std::string app_data_text(const json& storage, std::uint64_t saved_ms) {
  json kept = json::object();
  if (storage.is_object()) {
    for (const auto& [k, value] : storage.items())
      if (value.is_string() && !is_per_computer_key(k)) kept[k] = value;
  }
  json doc = json::object();
  doc["about"] = kAppDataAbout;
  doc["saved"] = saved_ms;
  doc["storage"] = std::move(kept);
  doc["version"] = 1;
  return pretty_json(doc);
}

// Takes the lock but compares no stamps, so it replaces whatever copy is there. Ordinary saves go
// through save_app_data_to instead.
std::optional<std::string> write_app_data(const fs::path& folder, const json& storage) {
  Target& t = target_for(folder / kAppDataFile);
  std::lock_guard g(t.lock);
  return write_app_data_unlocked(t, folder, storage);
}

std::optional<std::uint64_t> read_stamp(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161 a next digit of 5 gives
    // exactly UINT64_MAX and passes, while 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::uint64_t> stamp_of(const json& storage) {
  if (!storage.is_object()) return std::nullopt;
  auto it = storage.find(kStampKey);
  if (it == storage.end() || !it->is_string()) return std::nullopt;
  return read_stamp(it->get_ref<const std::string&>());
}

// The lock covers both the checks and the write, so no other save to this target can slip in
// between. With 200 as the last stamp, a store stamped 150 is skipped but reported as written; one
// stamped 200 is written again.
SaveOutcome save_app_data_to(const fs::path& folder, const json& storage, std::uint64_t base) {
  Target& t = target_for(folder / kAppDataFile);
  std::lock_guard g(t.lock);
  // Two saves in flight can arrive in either order: the older store never replaces the newer.
  if (auto stamp = stamp_of(storage); stamp && t.last_stamp && *stamp < *t.last_stamp) return {true, std::nullopt};
  // A current copy that is missing, unreadable, unstamped or stamped 0 does not block the save. A
  // base other than 0 skips this look altogether.
  if (base == 0) {
    if (auto current = read_app_data(folder)) {
      auto stamp = stamp_of(*current);
      if (stamp && *stamp > 0) return {false, std::nullopt};
    }
  }
  if (auto err = write_app_data_unlocked(t, folder, storage)) return {false, err};
  return {true, std::nullopt};
}

// Only the outer array is checked, not the records in it. When nothing needed mending the original
// bytes are written, which keeps their formatting.
void copy_channels_to_sources(const fs::path& data_folder, const fs::path& app_data) {
  auto text = platform::read_file(data_folder / kChannelsFile);
  if (!text) return;
  auto v = parse(text, data_folder / kChannelsFile);
  if (!v || !v->is_array()) return;
  std::error_code ec;
  fs::create_directories(app_data, ec);
  // The same bytes, but for what had to be mended to read at all.
  bool mended = false;
  std::string bytes = mend_json_text(*text, &mended);
  (void)write_file_atomically(app_data / kSourcesFile, mended ? bytes : *text);
}

void sleep_pause(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

// Looks at once, then pauses only between looks: 16 looks mean 15 pauses of 200 ms, or 3 seconds
// at most in pauses.
bool wait_for_folder(const fs::path& folder, const Pause& pause) {
  for (int look = 1;; ++look) {
    if (platform::folder_present(folder)) return true;
    if (look == kFolderLooks) return false;
    pause(kFolderLookInterval);
  }
}

bool same_path(const fs::path& a, const fs::path& b) { return platform::same_path(a, b); }

}  // namespace qm
