/*
 * Stores a Kept record as adblock.json under a base folder and reads it back. Reading is all or
 * nothing: text that fails a check gives a default Kept, just as a missing file does. The clean-up
 * trusts that record and deletes the real directories under "extensions" that it doesn't name, so
 * a new folder has to be recorded before clean_adblock_folders runs.
 */
#include <algorithm>
#include <chrono>

#include "adblock/adblock.h"
#include "platform/files.h"
#include "platform/json_read.h"
#include "platform/temp.h"

namespace qm::adblock {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

fs::path adblock_base_folder() {
  if (auto local = platform::local_data_dir()) return *local;
  if (auto tmp = platform::private_temp_dir()) return *tmp;
  return {};
}
fs::path extensions_folder(const fs::path& base) { return base / "extensions"; }
fs::path kept_path(const fs::path& base) { return base / "adblock.json"; }

namespace {

// Both become paths: one plain name, and a tag of digits and full stops.
bool plain_name(const std::string& s) { return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos; }

}  // namespace

// The tag becomes part of a folder name, hence the narrow alphabet: "1.2.3" passes, while "v1.2.3"
// fails on its letter.
bool is_release_tag(const std::string& t) {
  return !t.empty() && t.size() <= 30 && std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

Kept parse_kept(const std::string& text) {
  json j = platform::read_json(text);
  if (!j.is_object()) return {};
  auto v = j.find("version"), f = j.find("folder"), c = j.find("checked");
  if (v == j.end() || f == j.end() || c == j.end()) return {};
  if (!v->is_string() || !f->is_string() || !c->is_number_unsigned()) return {};
  Kept k;
  k.version = v->get<std::string>();
  k.folder = f->get<std::string>();
  k.checked = c->get<std::uint64_t>();
  // Both fields empty is a valid record. Once either is set both must pass, so version "1.2" with
  // an empty folder rejects the whole record.
  if (!(k.version.empty() && k.folder.empty())) {
    if (!plain_name(k.folder) || !is_release_tag(k.version)) return {};
  }
  auto id = j.find("id");
  // An absent id and a null one both leave k.id unset; a number rejects the record.
  if (id != j.end()) {
    if (id->is_string()) k.id = id->get<std::string>();
    else if (!id->is_null()) return {};
  }
  return k;
}

std::string kept_text(const Kept& k) {
  ordered o;
  o["version"] = k.version;
  o["folder"] = k.folder;
  o["id"] = k.id ? ordered(*k.id) : ordered(nullptr);
  o["checked"] = k.checked;
  return o.dump();
}

Kept read_kept(const fs::path& base) {
  auto text = platform::read_file(kept_path(base));
  return text ? parse_kept(*text) : Kept{};
}

void write_kept(const fs::path& base, const Kept& k) {
  // A failed write is left for the next run, which checks or installs again.
  (void)platform::write_file_atomic(kept_path(base), kept_text(k));
}

bool extension_present(const fs::path& base, const Kept& k) {
  if (k.folder.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(extensions_folder(base) / k.folder / "manifest.json", ec);
}

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

void clean_adblock_folders(const fs::path& base) {
  if (base.empty()) return;
  Kept k = read_kept(base);
  std::error_code ec;
  // install_extension_files works in this folder, so the clean-up must not run during an install.
  fs::remove_all(base / "ubol-download", ec);
  fs::directory_iterator it(extensions_folder(base), ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!it->is_directory(e2) || it->is_symlink(e2)) continue;
    // An empty k.folder matches nothing, and then every real directory here goes.
    if (it->path().filename().string() == k.folder) continue;
    fs::remove_all(it->path(), e2);
  }
}

}  // namespace qm::adblock
