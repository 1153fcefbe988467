// The profile's extensions on WebKitGTK: no extension host exists, so an
// extension is a record of ours (extensions.json) plus the content filters
// compiled from its network rules.
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>

#include "adblock/adblock.h"
#include "platform/app.h"
#include "platform/content_filters.h"
#include "platform/files.h"
#include "platform/json_read.h"

namespace qm::adblock {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

namespace {

// This limits one wait, not a whole operation: compiling three lists one after another may take up
// to 60 seconds.
constexpr auto kWait = std::chrono::seconds(20);
const Failure kNoWindow("The app's window isn't open.");
const Failure kNoAnswer("The web view didn't answer.");

struct Entry {
  std::string id, name, folder;
  bool enabled = false;
  int lists = 0;
};

fs::path filters_dir() {
  if (auto local = platform::local_data_dir()) return *local / "webview" / "content-filters";
  return adblock_base_folder() / "webview" / "content-filters";
}

// Written only from the main thread's steps, so readers there see whole files.
std::vector<Entry> read_entries() {
  std::vector<Entry> out;
  auto text = platform::read_file(filters_dir() / "extensions.json");
  if (!text) return out;
  json j = platform::read_json(*text);
  if (!j.is_array()) return out;
  for (const auto& e : j) {
    // List names are built from the id, so an element without one is skipped. The next read,
    // change and write of the file then loses it for good.
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) continue;
    Entry x;
    x.id = e["id"];
    x.name = e.value("name", "");
    x.folder = e.value("folder", "");
    x.enabled = e.value("enabled", false);
    x.lists = e.value("lists", 0);
    out.push_back(x);
  }
  return out;
}

// Replaces the whole array, so a caller must read, change and write within a single main-thread
// step or it could undo another step's change. Returns an error text, or nothing on success.
std::optional<std::string> write_entries(const std::vector<Entry>& entries) {
  ordered arr = ordered::array();
  for (const auto& e : entries)
    arr.push_back(ordered{{"id", e.id}, {"name", e.name}, {"folder", e.folder}, {"enabled", e.enabled}, {"lists", e.lists}});
  platform::ensure_dir(filters_dir());
  return platform::write_file_atomic(filters_dir() / "extensions.json", arr.dump());
}

// Extension "abc" with two lists owns "abc-0" and "abc-1". Nothing else records these names, so
// Entry::lists must match the number compiled.
std::string list_id(const std::string& ext, int n) { return ext + "-" + std::to_string(n); }

std::string new_extension_id() {
  std::random_device rd;
  std::string id;
  // The mask leaves 0 to 15, which gives letters from 'a' to 'p'; 32 of them hold 128 bits.
  for (int i = 0; i < 32; ++i) id += static_cast<char>('a' + (rd() & 15));  // 4 random bits a letter
  return id;
}

// Runs `step` on the main thread and waits for its answer, at most `limit`.
// A late answer finds nobody waiting and is dropped.
template <class T>
std::optional<T> on_main(std::function<void(std::function<void(T)>)> step, std::chrono::seconds limit = kWait) {
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> v;
  };
  // The slot is shared with the callbacks because they may still write to it after this function
  // has timed out and returned. For the same reason a step must capture copies, not references to
  // its caller's locals. Don't call this on the main thread: the wait would block the very loop
  // that has to run the step.
  auto slot = std::make_shared<Slot>();
  platform::post_main([slot, step = std::move(step)] {
    step([slot](T v) {
      std::lock_guard g(slot->m);
      // The first answer wins if a step calls back twice.
      if (!slot->v) slot->v = std::move(v);
      slot->cv.notify_all();
    });
  });
  std::unique_lock lk(slot->m);
  // The predicate covers an answer that came before the wait began, as well as spurious wake-ups.
  slot->cv.wait_for(lk, limit, [&] { return slot->v.has_value(); });
  return slot->v;
}

using Maybe = std::optional<std::string>;  // an error text, or nothing

// What of the package's rules WebKit got, and why the rest did not go in.
void log_conversion(const Converted& c) {
  std::fprintf(stderr, "quillmoor: uBlock Origin Lite's network rules: %s\n", c.summary().c_str());
  std::fflush(stderr);
}

// Each list compiled in turn on the main thread, each waited for on its own.
Maybe compile_lists(const std::string& ext, const Converted& c) {
  // Stops at the first failure and leaves the lists before it in the store, so cleaning up is the
  // caller's job, as add does.
  for (std::size_t i = 0; i < c.lists.size(); ++i) {
    std::string text = c.lists[i].dump();
    std::string id = list_id(ext, static_cast<int>(i));
    auto r = on_main<Maybe>([id, text](std::function<void(Maybe)> done) {
      platform::filter_compile(filters_dir(), id, text, [done](Maybe e) { done(e); });
    });
    // The result has two layers: an empty outer optional means that no answer came in time, an
    // empty inner one that the list compiled.
    if (!r) return kNoAnswer.text;
    if (*r) return **r;
  }
  return std::nullopt;
}

// Keeps no state of its own: extensions.json holds the entries and WebKit's store the compiled
// lists. Its methods block on on_main, so they belong on a worker thread, and each main-thread
// step reads the file afresh.
class WebProfile : public Profile {
 public:
  Outcome<std::vector<ExtensionInfo>> list() override {
    auto r = on_main<Outcome<std::vector<ExtensionInfo>>>([](auto done) {
      if (!platform::find_window("main")) return done(kNoWindow);
      std::vector<ExtensionInfo> out;
      for (const auto& e : read_entries()) {
        bool in_force = e.enabled && e.lists > 0;
        // An extension counts as in force only when each of its lists is applied: with two of
        // three applied it is reported as off, and so is one with no lists.
        for (int i = 0; i < e.lists && in_force; ++i) in_force = platform::filter_applied(list_id(e.id, i));
        out.push_back({e.id, e.name, in_force});
      }
      done(out);
    });
    if (!r) return kNoAnswer;
    return *r;
  }

  Outcome<std::string> add(const fs::path& folder) override {
    auto window = on_main<bool>([](auto done) { done(platform::find_window("main") != nullptr); });
    if (!window) return kNoAnswer;
    if (!*window) return kNoWindow;
    const std::string fail = "The web view couldn't add uBlock Origin Lite: ";
    auto sets = read_enabled_rule_sets(folder);
    if (auto* f = std::get_if<Failure>(&sets)) return Failure(fail + f->text);
    Converted c = convert_rules(std::get<std::vector<json>>(sets));
    log_conversion(c);
    if (c.rules == 0) return Failure(fail + "none of its rules could be used.");
    std::string name;
    if (auto text = platform::read_file(folder / "manifest.json")) {
      json m = platform::read_json(*text);
      if (m.is_object() && m.contains("name") && m["name"].is_string()) name = m["name"];
    }
    std::string id = new_extension_id();
    if (auto e = compile_lists(id, c)) {
      // This id was never recorded, so no later call could find the lists that did compile. The
      // count takes in those that were never reached.
      drop_lists(id, static_cast<int>(c.lists.size()));
      return Failure(*e == kNoAnswer.text ? *e : fail + *e);
    }
    Entry entry{id, name, folder.string(), true, static_cast<int>(c.lists.size())};
    // The entry is written only after all lists have compiled, and the filters are applied only
    // after the write succeeds. A failed write therefore leaves no filter running without an entry
    // to switch it off by.
    auto r = on_main<Maybe>([entry](auto done) {
      auto entries = read_entries();
      entries.push_back(entry);
      if (auto e = write_entries(entries)) return done(e);
      for (int i = 0; i < entry.lists; ++i) platform::filter_apply(list_id(entry.id, i), true);
      done(std::nullopt);
    });
    if (!r) return kNoAnswer;
    if (*r) return Failure(fail + **r);
    return id;
  }

  std::optional<Failure> enable(const std::string& id, bool on) override {
    auto entry = find(id);
    if (!entry) return kNoAnswer;
    if (auto* f = std::get_if<Failure>(&*entry)) return *f;
    auto& e = std::get<std::optional<Entry>>(*entry);
    // An unknown id counts as success, here and in remove.
    if (!e) return std::nullopt;
    const std::string fail = "Couldn't switch uBlock Origin Lite: ";
    if (on) {
      // A list missing from memory loads from the store, else compiles again from its folder.
      for (int i = 0; i < e->lists; ++i) {
        std::string lid = list_id(e->id, i);
        auto r = on_main<Maybe>([lid](auto done) {
          if (platform::filter_held(lid)) return done(std::nullopt);
          platform::filter_load(filters_dir(), lid, [done](Maybe err) { done(err); });
        });
        if (!r) return kNoAnswer;
        if (*r) {
          // One list that won't load is enough to convert the whole package again. compile_lists
          // redoes them all under the same names, hence the break, and the count is taken anew
          // because the folder may now give four lists where it gave three.
          auto sets = read_enabled_rule_sets(e->folder);
          if (auto* f = std::get_if<Failure>(&sets)) return Failure(fail + f->text);
          Converted c = convert_rules(std::get<std::vector<json>>(sets));
          log_conversion(c);
          if (auto err = compile_lists(e->id, c)) return Failure(fail + *err);
          e->lists = static_cast<int>(c.lists.size());
          break;
        }
      }
    }
    Entry copy = *e;
    auto r = on_main<Maybe>([copy, on](auto done) {
      // The file is read again because other steps may have changed it since find; only this
      // entry's switch and count are replaced.
      auto entries = read_entries();
      for (auto& x : entries)
        if (x.id == copy.id) {
          x.enabled = on;
          x.lists = copy.lists;
        }
      if (auto err = write_entries(entries)) return done(err);
      for (int i = 0; i < copy.lists; ++i) platform::filter_apply(list_id(copy.id, i), on);
      done(std::nullopt);
    });
    if (!r) return kNoAnswer;
    if (*r) return Failure(fail + **r);
    return std::nullopt;
  }

  std::optional<Failure> remove(const std::string& id) override {
    auto entry = find(id);
    if (!entry) return kNoAnswer;
    if (auto* f = std::get_if<Failure>(&*entry)) return *f;
    auto& e = std::get<std::optional<Entry>>(*entry);
    if (!e) return std::nullopt;
    // The lists go first, while the entry still tells how many there are. If the write below
    // fails, the entry remains and remove can be called again.
    drop_lists(e->id, e->lists);
    auto r = on_main<Maybe>([id](auto done) {
      auto entries = read_entries();
      std::erase_if(entries, [&](const Entry& x) { return x.id == id; });
      done(write_entries(entries));
    });
    if (!r) return kNoAnswer;
    if (*r) return Failure("Couldn't remove an old uBlock Origin Lite: " + **r);
    return std::nullopt;
  }

 private:
  // The entry with that id (none when absent), or the window's absence.
  std::optional<std::variant<std::optional<Entry>, Failure>> find(const std::string& id) {
    return on_main<std::variant<std::optional<Entry>, Failure>>([id](auto done) {
      if (!platform::find_window("main")) return done(kNoWindow);
      for (const auto& e : read_entries())
        if (e.id == id) return done(std::optional<Entry>(e));
      done(std::optional<Entry>());
    });
  }

  static void drop_lists(const std::string& ext, int lists) {
    for (int i = 0; i < lists; ++i) {
      std::string lid = list_id(ext, i);
      // The result is ignored, so a list that can't be deleted doesn't stop the others.
      on_main<Maybe>([lid](auto done) { platform::filter_delete(filters_dir(), lid, [done](Maybe e) { done(e); }); });
    }
  }
};

}  // namespace

Profile& web_profile() {
  static WebProfile p;
  return p;
}

// Uses the file and the filter calls directly instead of through on_main, so it belongs on the
// main thread. It doesn't wait for the loads: each callback holds its own copy of the list's name
// and applies that list once loaded. A list that fails to load stays unapplied until enable
// compiles it again.
void load_enabled_filters() {
  for (const auto& e : read_entries()) {
    if (!e.enabled) continue;
    for (int i = 0; i < e.lists; ++i) {
      std::string lid = list_id(e.id, i);
      platform::filter_load(filters_dir(), lid, [lid](std::optional<std::string> err) {
        if (!err) platform::filter_apply(lid, true);
      });
    }
  }
}

}  // namespace qm::adblock
