/*
 * Installs and removes the app for one user, and works out where its files, launcher entries and
 * uninstall record belong. Places carries the user's folders, and a folder that is missing there
 * makes the paths built on it empty. install_worker copies the files, adds the uninstaller and the
 * entries and writes the record last; uninstall_worker takes these away again but leaves the
 * uninstaller to remove_leftovers, which has to run after it. The record's InstallLocation is what
 * lets a later run find the copy through installed_copy. Both workers answer nothing on success,
 * otherwise a text or the token for a running app.
 */
#include "setup/installer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include "platform/desktop_entry.h"
#include "platform/file_writer.h"
#include "platform/files.h"
#include "platform/json_read.h"
#include "platform/processes.h"
#include "platform/user_dirs.h"
#include "setup/inflate.h"
#include "setup/setup_names.h"

namespace qm::setup {
namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A link counts as there even when its target is gone; a path that can't be examined counts as
// absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The system's reason as the sentence shows it (never the bare number).
std::string error_text(const std::error_code& ec) { return ec.message(); }

// Removes a file (or a link, never its target); errors ignored.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Writes an entry file through a temporary sibling; mode 0755 so the desktop
// treats it as a launcher.
std::optional<std::string> write_entry(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  platform::ReplacingFile f;
  fs::path temp = path;
  temp += ".tmp";
  if (auto e = f.open(path, temp, 0755)) return e;
  if (auto e = f.write(text.data(), text.size())) return e;
  return f.commit();
}

// True when dir is the home folder or a folder that holds it (the root among them).
bool home_or_above(const fs::path& dir, const Places& p) {
  std::error_code ec;
  fs::path d = fs::weakly_canonical(dir, ec);
  // Callers treat true as a refusal, so a folder that can't be resolved is refused too.
  if (ec) return true;
  if (d == d.root_path()) return true;
  if (!p.home) return false;
  fs::path h = fs::weakly_canonical(*p.home, ec);
  if (ec) return true;
  auto hi = h.begin();
  // Compares part by part after links are resolved. With the home /home/user, the folder /home
  // matches until its parts run out, so the answer is true; /home/user/app still has a part left
  // when the home's parts end, so it is false.
  for (auto di = d.begin(); di != d.end(); ++di, ++hi) {
    if (di->empty()) continue;  // a trailing separator
    if (hi == h.end() || *hi != *di) return false;
  }
  return true;
}

// A link fails this test even when it leads to a regular file.
bool regular_file_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular && !ec;
}

std::uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  // On an error file_size gives the largest possible number, which would spoil the sums built on
  // it.
  return ec ? 0 : n;
}

}  // namespace

Places user_places() {
  Places p;
  p.data_home = platform::xdg_data_home();
  p.config_home = platform::xdg_config_home();
  p.desktop = platform::desktop_dir();
  p.home = platform::home_dir();
  p.self_exe = platform::self_exe_path();
  return p;
}

bool uninstall_mode(const std::vector<std::string>& args, const std::optional<std::string>& own_file_name) {
  for (const auto& a : args)
    if (a == kUninstallSwitch) return true;
  if (!own_file_name) return false;
  // The file's own name is enough to choose uninstalling, whatever its letter case:
  // "Uninstall-app" does, "my-uninstall" doesn't, because the word must come first.
  return lower(*own_file_name).rfind("uninstall", 0) == 0;
}

fs::path default_dir(const std::optional<fs::path>& home, const fs::path& temp) {
  if (home) return *home / ".local" / "opt" / kProposedFolderName;
  return temp / kProposedFolderName;
}

double size_mb(std::uint64_t bytes) {
  // Rounds to one decimal: 1310720 bytes are 1.25 MB, so 12.5 tenths become 13 and the result is
  // 1.3.
  double tenths = std::round(static_cast<double>(bytes) / 1048576.0 * 10.0);  // halves away from zero
  return tenths / 10.0;
}

std::uint64_t estimated_size(std::uint64_t payload_bytes, std::uint64_t uninstaller_bytes) {
  // In units of 1024 bytes, rounded down. The sum is taken first, so 1000 and 1000 bytes give 1,
  // where dividing each alone would give 0.
  return (payload_bytes + uninstaller_bytes) / 1024;
}

// Turns the folder picked in a dialog into the install folder: the proposed name is added below
// it, unless the pick already ends in that name in any letter case. An empty pick gives no answer.
std::optional<std::string> pick_answer(const std::optional<std::string>& picked) {
  if (!picked || picked->empty()) return std::nullopt;
  fs::path p(*picked);
  std::string last = p.filename().string();
  // A trailing slash leaves the file name empty: for "/opt/x/" the parent path is "/opt/x", whose
  // last part "x" is the name to compare.
  if (last.empty()) last = p.parent_path().filename().string();
  if (lower(last) == lower(kProposedFolderName)) return *picked;
  return (p / kProposedFolderName).string();
}

std::string pick_start(const std::string& current, const std::optional<fs::path>& home) {
  fs::path p(current);
  std::error_code ec;
  // Starts from the parent, since the install folder itself may not exist yet. The root is its own
  // parent and so falls through to the home.
  if (p.is_absolute() && p.has_parent_path() && p.parent_path() != p && fs::is_directory(p.parent_path(), ec))
    return p.parent_path().string();
  if (home && home->is_absolute() && fs::is_directory(*home, ec)) return home->string();
  return "";
}

std::optional<fs::path> uninstall_record_path(const Places& p) {
  if (!p.data_home) return std::nullopt;
  return *p.data_home / kSetupIdentifier / kUninstallRecordName;
}

// A missing data folder, an unreadable record, JSON that is no object and a value that is no
// string all give the same empty answer, so callers can't tell these cases apart.
std::optional<std::string> read_uninstall_value(const Places& p, const std::string& name) {
  auto path = uninstall_record_path(p);
  if (!path) return std::nullopt;
  auto text = platform::read_file(*path);
  if (!text) return std::nullopt;
  auto j = qm::platform::read_json(*text);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The record alone isn't believed: its location must be a full path, must not be the home or a
// folder above it, and must still hold the app's executable. A missing version doesn't matter and
// becomes an empty text.
std::optional<InstalledCopy> installed_copy(const Places& p) {
  auto location = read_uninstall_value(p, "InstallLocation");
  if (!location || location->empty() || (*location)[0] != '/') return std::nullopt;
  if (home_or_above(*location, p)) return std::nullopt;
  std::error_code ec;
  (void)fs::status(fs::path(*location) / names::kAppExecutable, ec);
  if (ec) return std::nullopt;
  return InstalledCopy{*location, read_uninstall_value(p, "DisplayVersion").value_or("")};
}

nlohmann::ordered_json setup_info(bool uninstall, const Places& p, const Payload& payload, const fs::path& temp) {
  nlohmann::ordered_json j;
  j["mode"] = uninstall ? "uninstall" : "install";
  j["version"] = kSetupVersion;
  // The JSON library reads a list of pairs that start with text as an object, so "installed"
  // becomes an object with "dir" and "version", or null.
  if (auto c = installed_copy(p)) j["installed"] = {{"dir", c->dir}, {"version", c->version}};
  else j["installed"] = nullptr;
  j["defaultDir"] = default_dir(p.home, temp).string();
  std::uint64_t own = p.self_exe ? file_size_or_zero(*p.self_exe) : 0;
  // The setup program's own size is counted because install_worker puts a copy of it in the folder
  // as the uninstaller.
  j["sizeMb"] = size_mb(payload.total_size() + own);
  return j;
}

std::optional<fs::path> menu_entry_path(const Places& p) {
  if (!p.data_home) return std::nullopt;
  return *p.data_home / "applications" / kEntryFileName;
}

std::optional<fs::path> desktop_entry_path(const Places& p) {
  if (!p.desktop) return std::nullopt;
  std::error_code ec;
  // A desktop folder that doesn't exist is not created; the desktop entry is simply left out.
  if (!fs::is_directory(*p.desktop, ec)) return std::nullopt;
  // Where the folder settings name no desktop, GLib answers the home itself.
  if (p.home && fs::equivalent(*p.desktop, *p.home, ec)) return std::nullopt;
  return *p.desktop / kEntryFileName;
}

// Guards the removal of entries: only one whose program sits directly in the folder qualifies, so
// an entry for a copy installed elsewhere stays. The folders are compared as text, without
// resolving links.
bool shortcut_points_into(const fs::path& entry, const fs::path& folder) {
  std::error_code ec;
  (void)fs::status(entry, ec);
  if (ec) return false;
  auto program = platform::desktop_entry_program(entry);
  if (!program) return false;
  fs::path prog(*program);
  if (!prog.has_parent_path()) return false;
  return prog.parent_path().string() == folder.string();
}

bool app_is_running(const fs::path& executable) {
  if (!executable.is_absolute()) return false;
  return !platform::processes_running_file(executable).empty();
}

std::optional<std::string> bad_dir_reason(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return std::string("the folder must be a full path, starting with /");
  // Read as unsigned char, since the bytes of accented letters in UTF-8 could be negative as plain
  // char and pass for control characters.
  for (unsigned char c : dir)
    if (c < 0x20 || c == 0x7f) return std::string("a folder's name can't hold control characters");
  return std::nullopt;
}

std::optional<std::string> launcher_refusal(const std::string& dir) {
  // In a desktop entry's command line "%" starts a field code, so a path holding one can't be used
  // there as it is.
  if (dir.find('%') != std::string::npos)
    return std::string(
        "The app menu can't start Quillmoor from a folder with \"%\" in its name. Choose another folder.");
  return std::nullopt;
}

// Decides whether a folder may be uninstalled from: both the app and the uninstaller must be there
// as regular files, and the folder must not be the home or above it.
bool holds_installed_copy(const fs::path& dir, const Places& p) {
  if (!dir.is_absolute() || home_or_above(dir, p)) return false;
  return regular_file_no_follow(dir / names::kAppExecutable) && regular_file_no_follow(dir / kUninstallerName);
}

std::optional<std::string> install_worker(const InstallArgs& a, const Payload& payload, const Places& p,
                                          const Progress& progress) {
  const fs::path dir(a.dir);
  if (auto why = bad_dir_reason(a.dir)) return "Couldn't make the folder " + a.dir + ": " + *why;
  if (auto refusal = launcher_refusal(a.dir)) return refusal;
  // Checked before anything is written, so a refusal up to this point leaves the disk as it was.
  if (app_is_running(dir / names::kAppExecutable)) return std::string(kRunningToken);

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    // Without this, a path that exists but is no folder could be reported with the system's text
    // for success.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return "Couldn't make the folder " + a.dir + ": " + error_text(ec);
  }
  progress("copy", 0);

  // Copy: each file to "<name>.new", flushed, then renamed into place; the
  // file already there stays untouched until that rename.
  const double total = static_cast<double>(payload.total_size());
  std::uint64_t written = 0;
  for (const PayloadFile& f : payload.files) {
    platform::ReplacingFile out;
    fs::path final_path = dir / f.name, temp = dir / (f.name + kNewSuffix);
    // Files the app loads from a folder of its own beside it.
    if (final_path.parent_path() != dir) {
      fs::create_directories(final_path.parent_path(), ec);
      if (ec) return "Couldn't copy Quillmoor into " + a.dir + ": " + error_text(ec);
    }
    auto err = out.open(final_path, temp, f.executable ? 0755 : 0644);
    if (!err) {
      err = inflate_member(f, [&](const char* data, std::size_t n) -> std::optional<std::string> {
        if (auto e = out.write(data, n)) return e;
        written += n;
        // The count runs on across files: with two files of 30 and 70 bytes, the end of the first
        // reports 0.3.
        progress("copy", total > 0 ? static_cast<double>(written) / total : 1.0);
        return std::nullopt;
      });
    }
    if (!err) err = out.commit();
    if (err) {
      out.discard();
      return "Couldn't copy Quillmoor into " + a.dir + ": " + *err;
    }
  }

  // The uninstaller copy, unless this program is that very copy.
  if (!p.self_exe) return std::string("the setup program's own file can't be found");
  fs::path uninstaller = dir / kUninstallerName;
  // Both paths are resolved first, so the uninstaller is recognised even when it was started
  // through a link. If either can't be resolved, the copy is made.
  fs::path own = fs::weakly_canonical(*p.self_exe, ec);
  std::error_code ec2;
  fs::path there = fs::weakly_canonical(uninstaller, ec2);
  if (ec || ec2 || own != there) {
    if (auto e = platform::copy_file_replacing(*p.self_exe, uninstaller, 0755))
      return "Couldn't add the uninstaller: " + *e;
  }

  progress("shortcuts", 0);
  platform::DesktopEntry entry;
  entry.name = names::kProductName;
  entry.comment = kEntryComment;
  entry.program = dir / names::kAppExecutable;
  entry.working_dir = dir;
  entry.icon = dir / kIconName;
  entry.window_class = names::kAppWindowClass;
  auto text = platform::desktop_entry_text(entry);
  std::pair<std::optional<fs::path>, bool> entries[] = {{menu_entry_path(p), a.start_menu},
                                                        {desktop_entry_path(p), a.desktop}};
  // An entry that isn't wanted is also removed if it points into this folder, so installing again
  // with a choice switched off takes the earlier entry away. A place without a path is skipped,
  // not an error.
  for (auto& [path, wanted] : entries) {
    if (!path) continue;
    if (wanted) {
      std::optional<std::string> e = text ? write_entry(*path, *text) : std::string("the folder's name can't be used");
      if (e) return "Couldn't add the shortcut " + path->string() + ": " + *e;
    } else if (shortcut_points_into(*path, dir)) {
      remove_quietly(*path);
    }
  }
  progress("shortcuts", 1);

  progress("register", 0);
  // Written after the files and entries, so an install that fails earlier adds no record for a
  // copy that isn't complete.
  auto record = uninstall_record_path(p);
  if (!record) return std::string("Couldn't add Quillmoor to the list of installed apps (error ") +
                      std::to_string(ENOENT) + ")";
  nlohmann::ordered_json j;
  j["DisplayName"] = names::kProductName;
  j["DisplayVersion"] = kSetupVersion;
  j["Publisher"] = names::kProductName;
  j["DisplayIcon"] = (dir / kIconName).string();
  j["InstallLocation"] = a.dir;
  // The switch makes uninstall_mode answer true whatever the file is called.
  j["UninstallString"] = platform::exec_quote(uninstaller.string()) + " " + kUninstallSwitch;
  j["NoModify"] = 1;
  j["NoRepair"] = 1;
  // Measured on the uninstaller now in the folder, so the copy has to come before this.
  j["EstimatedSize"] = estimated_size(payload.total_size(), file_size_or_zero(uninstaller));
  fs::create_directories(record->parent_path(), ec);
  platform::ReplacingFile out;
  fs::path temp = *record;
  temp += ".tmp";
  std::string body = j.dump(2) + "\n";
  std::optional<std::string> err = out.open(*record, temp, 0600);
  if (!err) err = out.write(body.data(), body.size());
  if (!err) err = out.commit();
  if (err) {
    // Read before discard, so the message carries the number from the step that failed.
    int code = out.last_errno();
    out.discard();
    return "Couldn't add Quillmoor to the list of installed apps (error " + std::to_string(code) + ")";
  }
  progress("register", 1);
  return std::nullopt;
}

std::optional<fs::path> uninstall_folder(const Places& p) {
  // The recorded copy comes first; the folder of the running program is the fallback when the
  // record is missing or no longer fits. Either has to pass holds_installed_copy.
  if (auto c = installed_copy(p); c && holds_installed_copy(c->dir, p)) return fs::path(c->dir);
  if (p.self_exe && p.self_exe->has_parent_path() && holds_installed_copy(p.self_exe->parent_path(), p))
    return p.self_exe->parent_path();
  return std::nullopt;
}

std::optional<std::string> uninstall_worker(const fs::path& dir, bool remove_data, const Payload& payload,
                                            const Places& p, const Progress& progress) {
  if (app_is_running(dir / names::kAppExecutable)) return std::string(kRunningToken);
  // Tested here as well as in uninstall_folder, because the folder comes from the caller and files
  // are deleted from it below.
  if (!holds_installed_copy(dir, p)) return std::string(kNotFoundSentence);

  progress("shortcuts", 0);
  for (const auto& path : {menu_entry_path(p), desktop_entry_path(p)})
    if (path && shortcut_points_into(*path, dir)) remove_quietly(*path);
  progress("shortcuts", 1);

  progress("app", 0);
  fs::path exe = dir / names::kAppExecutable;
  // The executable is the one file whose failed removal is reported. Stopping here leaves the
  // record and the uninstaller in place, so the uninstall can be tried again.
  if (exists_no_follow(exe)) {
    std::error_code ec;
    fs::remove(exe, ec);
    if (ec) return "Couldn't remove " + exe.string() + ": " + error_text(ec);
  }
  // An install that was broken off can leave this temporary file behind.
  remove_quietly(dir / (std::string(names::kAppExecutable) + kNewSuffix));
  // The files installed with it (the icon, files it loads from beside itself).
  for (const PayloadFile& f : payload.files) {
    if (f.name == names::kAppExecutable) continue;
    // Only names from the payload are deleted, so other files in the folder stay, and they also
    // keep the folder itself from being removed later.
    remove_quietly(dir / f.name);
    remove_quietly(dir / (f.name + kNewSuffix));
    // When several files share a subfolder, its removal fails until the last of them is gone;
    // those errors are ignored on purpose.
    fs::path parent = (dir / f.name).parent_path();
    std::error_code ec;
    if (parent != dir) fs::remove(parent, ec);  // only when empty
  }
  progress("app", 1);

  progress("register", 0);
  if (auto record = uninstall_record_path(p)) {
    remove_quietly(*record);
    std::error_code ec;
    fs::remove(record->parent_path(), ec);  // only when empty
  }
  progress("register", 1);

  if (remove_data) {
    progress("data", 0);
    // The app's own folder is removed under both bases, and nothing else in them is touched.
    for (const auto& base : {p.config_home, p.data_home}) {
      if (!base) continue;
      std::error_code ec;
      // remove_all removes links themselves and never follows them.
      fs::remove_all(*base / names::kAppIdentifier, ec);
    }
    progress("data", 1);
  }
  return std::nullopt;
}

// The uninstaller has to go first, since the folder can only be removed once it is empty. Run
// before uninstall_worker, this would make that one answer that no copy was found, because it
// looks for the uninstaller.
void remove_leftovers(const fs::path& install_dir) {
  remove_quietly(install_dir / kUninstallerName);
  std::error_code ec;
  fs::remove(install_dir, ec);  // only when empty
}

}  // namespace qm::setup
