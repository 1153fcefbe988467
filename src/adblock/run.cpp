/*
 * Switches ad blocking by bringing three things into agreement: the record kept under the base
 * folder, the extension folder it names, and the profile's own list of extensions. run_ad_blocking
 * reads the record and the list first; switching off then only disables entries, while switching
 * on refreshes the files when due, adds or enables the kept copy and removes look-alikes. The
 * record is written as soon as a step changes it, so a later failure does not lose that step. The
 * command wraps this in a lock and turns a Failure into a CommandError.
 */
#include <algorithm>
#include <mutex>
#include <thread>

#include "adblock/adblock.h"
#include "adblock/commands.h"
#include "core/dispatcher.h"

namespace qm::adblock {

// Also matches a name still left as its raw message placeholder, which is compared in exact case,
// unlike "ublock".
bool looks_like_ublock(const ExtensionInfo& e) {
  std::string lower = e.name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  return lower.find("ublock") != std::string::npos || e.name == "__MSG_extName__";
}

namespace {

bool has_id(const std::vector<ExtensionInfo>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const ExtensionInfo& e) { return e.id == id; });
}

}  // namespace

Outcome<AdblockStatus> run_ad_blocking(RunWorld& w, bool on) {
  if (!w.sleep) w.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // This default holds a reference to w, so w must stay alive and in place for as long as install
  // may be called.
  if (!w.install) w.install = [&w](const LatestRelease& r) { return install_extension_files(w.base, r); };
  Kept kept = read_kept(w.base);
  auto listed = w.profile->list();
  if (auto* f = std::get_if<Failure>(&listed)) return *f;
  auto list = std::get<std::vector<ExtensionInfo>>(listed);
  // A copy the profile has not shown yet may still be on its way in.
  if (kept.id && extension_present(w.base, kept)) {
    // At most six one-second waits, each followed by a fresh listing. If the id never shows up,
    // the run goes on with the last list, and switching on then adds the folder again.
    for (int i = 0; i < 6 && !has_id(list, *kept.id); ++i) {
      w.sleep(std::chrono::seconds(1));
      auto again = w.profile->list();
      if (auto* f = std::get_if<Failure>(&again)) return *f;
      list = std::get<std::vector<ExtensionInfo>>(again);
    }
  }

  if (!on) {
    for (const auto& e : list) {
      // Files and profile entries stay when switching off, so switching on again can enable the
      // same entry.
      if (!e.enabled || !((kept.id && e.id == *kept.id) || looks_like_ublock(e))) continue;
      if (auto f = w.profile->enable(e.id, false)) return *f;
    }
    AdblockStatus s{false, std::nullopt};
    if (extension_present(w.base, kept)) s.version = kept.version;
    return s;
  }

  bool present = extension_present(w.base, kept);
  // The subtraction below is unsigned and needs the comparison before it: with now 400 and checked
  // 500 the difference would wrap to a huge number and count as due.
  std::uint64_t now = w.now();
  // A clock set back before the last check counts as not due.
  bool due = !present || (now > kept.checked && now - kept.checked > 259200);
  if (due) {
    auto release = w.check();
    if (auto* f = std::get_if<Failure>(&release)) {
      // With a copy at hand a failed check is no error. The check time stays as it was, so the
      // next run tries again.
      if (!present) return *f;
    } else {
      auto& r = std::get<LatestRelease>(release);
      if (present && r.version == kept.version) {
        kept.checked = w.now();
      } else {
        auto installed = w.install(r);
        if (auto* f = std::get_if<Failure>(&installed)) return *f;
        // Dropping the old id makes the search below miss, so the new folder gets added.
        kept = Kept{r.version, std::get<std::string>(installed), std::nullopt, w.now()};
      }
      write_kept(w.base, kept);
    }
  }

  auto in_list = std::find_if(list.begin(), list.end(), [&](const ExtensionInfo& e) { return kept.id && e.id == *kept.id; });
  if (in_list != list.end()) {
    if (!in_list->enabled)
      if (auto f = w.profile->enable(in_list->id, true)) return *f;
  } else {
    const fs::path ext = extensions_folder(w.base);
    auto added = w.profile->add(ext / kept.folder);
    if (auto* first = std::get_if<Failure>(&added)) {
      // The profile refused the folder: a copy under a name of its own may go in.
      std::string copy = "uBOLite-" + kept.version + "-" + std::to_string(w.now());
      std::error_code ec;
      if (copy_folder_tree(ext / kept.folder, ext / copy)) {
        fs::remove_all(ext / copy, ec);
        // The page gets the reason for the first refusal, not that of the retry.
        return *first;
      }
      auto again = w.profile->add(ext / copy);
      if (std::holds_alternative<Failure>(again)) {
        fs::remove_all(ext / copy, ec);
        return *first;
      }
      kept.folder = copy;
      kept.id = std::get<std::string>(again);
    } else {
      kept.id = std::get<std::string>(added);
    }
    write_kept(w.base, kept);
  }
  // The list predates the add, so the id test matters when the added copy took over an id already
  // listed. A failed removal does not fail the run.
  for (const auto& e : list)
    if (looks_like_ublock(e) && (!kept.id || e.id != *kept.id)) (void)w.profile->remove(e.id);
  return AdblockStatus{true, kept.version};
}

void register_adblock_commands(Dispatcher& d) {
  d.add("ad_blocking", Runs::blocking, [](Call& c) -> ojson {
    bool on = c.boolean("on");
    // One run at a time: the start-up call and the user's switch queue up here.
    static std::mutex lock;
    std::lock_guard g(lock);
    RunWorld world;
    world.base = adblock_base_folder();
    world.profile = &web_profile();
    auto r = run_ad_blocking(world, on);
    if (auto* f = std::get_if<Failure>(&r)) throw CommandError(f->text);
    auto& s = std::get<AdblockStatus>(r);
    ojson out;
    out["on"] = s.on;
    out["version"] = s.version ? ojson(*s.version) : ojson(nullptr);
    return out;
  });
}

}  // namespace qm::adblock
