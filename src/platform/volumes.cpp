/*
 * Answers which volume a path belongs to and whether that volume is there now. A mount table is
 * read as text, parsed into entries and handed to the questions below it; removable_root is asked
 * first and wins over the table, because a removable folder keeps its name while its drive is
 * away. Reading the table through mount_table also records its mount points, and volume_absent
 * later compares against that record, so it recognises a lost drive only if an earlier read saw
 * it.
 */
#include "platform/volumes.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace qm::platform {
namespace {

// Guards the globals below. It is not recursive, and extra_parents takes it too, so removable_root
// and volume_root must not be called while it is held.
std::mutex g_lock;
MountTableSource g_source;
// Every mount point a mount table named in this run: a drive unplugged since is
// still known by where it was.
std::set<std::string> g_seen_mounts;
std::optional<std::vector<fs::path>> g_extra_parents;
bool g_extra_set = false;

// mountinfo writes space, tab, newline and backslash as \ and three octal digits.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    // All three digits must lie inside the text, else the backslash is copied as it stands. "\040"
    // gives 0, 4, 0, so 4 << 3 = 32, a space.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The views point into line, so they are good only while its text lives. Runs of spaces yield no
// empty fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::string> default_source() {
  const char* file = std::getenv("QM_MOUNTINFO");
  // An empty QM_MOUNTINFO counts as unset.
  return read_file((file && *file) ? file : "/proc/self/mountinfo");
}

std::vector<fs::path> extra_parents() {
  std::lock_guard g(g_lock);
  if (g_extra_set) return g_extra_parents.value_or(std::vector<fs::path>{});
  std::vector<fs::path> out;
  if (const char* v = std::getenv("QM_MEDIA_ROOT"); v && *v == '/') out.emplace_back(v);
  return out;
}

// The account database comes first; USER serves only when it has no entry. The result may be
// empty, which matches no folder name in removable_root.
std::string user_name() {
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return {};
}

// path's components, "/" first.
std::vector<std::string> parts_of(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p.lexically_normal()) {
    std::string s = part.string();
    // A trailing "/" leaves an empty last component after normalising; dropping it makes "/a/b/"
    // and "/a/b" both three parts: "/", "a", "b".
    if (s.empty()) continue;
    out.push_back(s);
  }
  return out;
}

// True when child is base or lies below it, component by component.
bool under(const fs::path& child, const fs::path& base) {
  // Comparing whole components keeps "/mnt/disk10" from counting as below "/mnt/disk1", which a
  // text prefix test would accept.
  auto c = parts_of(child), b = parts_of(base);
  if (b.size() > c.size()) return false;
  return std::equal(b.begin(), b.end(), c.begin());
}

// Network, RAM, optical and read-only image file systems: never another drive.
bool excluded_type(const std::string& t) {
  static const std::set<std::string> skip = {
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "ceph", "glusterfs", "afs", "davfs",
      "tmpfs", "ramfs", "devtmpfs", "iso9660", "udf", "squashfs", "overlay", "aufs"};
  if (skip.count(t)) return true;
  return t.rfind("fuse.", 0) == 0;  // user-space file systems other than fuseblk are not block devices
}

bool is_mount_point(const fs::path& folder, const std::vector<MountEntry>& mounts) {
  // The table is compared as text, so the folder is normalised and loses its trailing "/" first;
  // "/" itself is kept.
  std::string want = folder.lexically_normal().string();
  while (want.size() > 1 && want.back() == '/') want.pop_back();
  for (const auto& m : mounts)
    if (m.mount_point == want) return true;
  return false;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto f = fields_of(text.substr(start, end - start));
    start = end + 1;
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    if (f.size() < 7) continue;
    // The number of optional fields varies, so the type and source are found from the lone "-" and
    // not by a fixed index. In "36 35 98:0 / /mnt/disk rw shared:1 - ext4 /dev/sda1 rw" the dash
    // is field 7, the type field 8 and the source field 9; with no optional field the dash is
    // field 6.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // Both the type and the source must follow the dash; the super-options are not needed.
    if (dash + 2 >= f.size()) continue;
    MountEntry e;
    e.mount_point = unescape(f[4]);
    e.fstype = std::string(f[dash + 1]);
    e.source = unescape(f[dash + 2]);
    if (e.mount_point.empty() || e.mount_point[0] != '/') continue;
    out.push_back(std::move(e));
  }
  return out;
}

void set_mount_table_source(MountTableSource source) {
  std::lock_guard g(g_lock);
  g_source = std::move(source);
}

std::vector<MountEntry> mount_table() {
  MountTableSource source;
  {
    std::lock_guard g(g_lock);
    // The source is copied under the lock and called outside it, so a slow read holds nobody up
    // and a source may itself call functions that take the lock.
    source = g_source;
  }
  auto text = source ? source() : default_source();
  // A table that cannot be read looks like one with no mounts, and leaves the record of seen
  // mounts as it was.
  if (!text) return {};
  auto table = parse_mountinfo(*text);
  std::lock_guard g(g_lock);
  // "/" is left out since it can never be the mount that went away.
  for (const auto& m : table)
    if (m.mount_point != "/") g_seen_mounts.insert(fs::path(m.mount_point).lexically_normal().string());
  return table;
}

void forget_seen_mounts() {
  std::lock_guard g(g_lock);
  g_seen_mounts.clear();
}

bool volume_absent(const fs::path& path, const std::vector<MountEntry>& mounts) {
  if (!path.is_absolute()) return true;
  // A removable root settles the answer alone; the record of seen mounts and the empty-folder test
  // are for other places.
  if (auto root = removable_root(path)) return !folder_present(*root, mounts);
  // The mount point that holds it now, against the deepest one this run has seen.
  std::size_t now_len = 0;
  for (const auto& m : mounts)
    if (under(path, m.mount_point)) now_len = std::max(now_len, parts_of(m.mount_point).size());
  {
    std::lock_guard g(g_lock);
    // Lengths count components. If "/srv/disk" (3) was seen earlier and now only "/" (1) holds the
    // path, 3 > 1 and the volume is away. A seen mount no deeper than the present one proves
    // nothing.
    for (const auto& seen : g_seen_mounts)
      if (under(path, seen) && parts_of(seen).size() > now_len) return true;
  }
  // Some mount other than "/" holds the path and no deeper one is lost, so the volume is present
  // and the empty-folder guess must not run.
  if (now_len > 1) return false;
  // A drive that was never seen mounted in this run: the folder it mounts on is
  // there, one or two levels below "/", and empty ("/srv/disk" with nothing in it).
  std::error_code ec;
  fs::path at = path.lexically_normal();
  while (at.has_relative_path() && !fs::exists(fs::symlink_status(at, ec))) at = at.parent_path();
  std::size_t depth = parts_of(at).size() - 1;
  // For "/srv/disk/a/b" with an empty "/srv/disk", the climb stops at depth 2 and the drive counts
  // as away. When the path itself exists nothing is missing, so even an empty folder there is not
  // away.
  if (depth < 1 || depth > 2 || at == path.lexically_normal()) return false;
  // A folder that cannot be listed sets ec and is not taken for empty.
  return fs::is_directory(fs::symlink_status(at, ec)) && fs::is_empty(at, ec) && !ec;
}

void set_extra_media_parents(std::optional<std::vector<fs::path>> parents) {
  std::lock_guard g(g_lock);
  g_extra_parents = std::move(parents);
  g_extra_set = true;
}

std::optional<fs::path> removable_root(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  auto p = parts_of(path);  // p[0] == "/"
  for (const auto& parent : extra_parents()) {
    auto b = parts_of(parent);
    // The path must go at least one component beyond the parent, since the parent folder itself is
    // no drive. The first parent that matches wins.
    if (p.size() > b.size() && std::equal(b.begin(), b.end(), p.begin())) {
      fs::path root;
      // Takes the parent's components and one more: parent "/data/drives" and path
      // "/data/drives/usb/music" give "/data/drives/usb".
      for (size_t i = 0; i <= b.size(); ++i) root /= p[i];
      return root;
    }
  }
  auto join = [&](size_t n) {
    fs::path root;
    for (size_t i = 0; i < n; ++i) root /= p[i];
    return root;
  };
  // The count includes "/": "/run/media/<user>/<name>" has five parts, and a shorter path names no
  // drive yet.
  if (p.size() >= 5 && p[1] == "run" && p[2] == "media") return join(5);
  if (p.size() >= 3 && p[1] == "mnt") return join(3);
  if (p.size() >= 3 && p[1] == "media") {
    // /media/<user>/<name> for this user's mounts, else /media/<name>.
    if (p.size() >= 4 && p[2] == user_name()) return join(4);
    return join(3);
  }
  return std::nullopt;
}

fs::path volume_root(const fs::path& path, const std::vector<MountEntry>& mounts) {
  // Returned whether or not it is mounted, so a path on an unplugged drive keeps its own root
  // instead of falling to "/".
  if (auto r = removable_root(path)) return *r;
  fs::path best = "/";
  size_t best_len = 1;
  for (const auto& m : mounts) {
    if (!under(path, m.mount_point)) continue;
    size_t n = parts_of(m.mount_point).size();
    // Depth is counted in components, not characters, and the deepest mount wins; of equal ones
    // the first stays.
    if (n > best_len) {
      best = m.mount_point;
      best_len = n;
    }
  }
  return best;
}

bool folder_present(const fs::path& folder) { return folder_present(folder, mount_table()); }

bool folder_present(const fs::path& folder, const std::vector<MountEntry>& mounts) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  // The folder existing is not enough: under a removable root, that root must also be in the
  // table.
  if (auto root = removable_root(folder)) return is_mount_point(*root, mounts);
  return true;
}

std::optional<fs::path> find_on_other_drive(const fs::path& path, std::string_view marker) {
  return find_on_other_drive(path, marker, mount_table());
}

std::optional<fs::path> find_on_other_drive(const fs::path& path, std::string_view marker,
                                            const std::vector<MountEntry>& mounts) {
  if (!path.is_absolute()) return std::nullopt;
  fs::path own = volume_root(path, mounts);
  fs::path rest = path.lexically_normal().lexically_relative(own);
  // The relative path is "." when path is the root itself; clearing it makes the candidate the
  // other root, with no "/." at its end. Otherwise "/mnt/a/music" on root "/mnt/a" leaves "music".
  if (rest == ".") rest.clear();
  std::set<std::string> roots;  // byte order, each once
  for (const auto& m : mounts) {
    // Sources outside /dev/, such as pseudo file systems and network shares, fall out here
    // whatever their type.
    if (m.mount_point == "/" || m.source.rfind("/dev/", 0) != 0 || excluded_type(m.fstype)) continue;
    // These are block devices by name but live in memory.
    if (m.source.rfind("/dev/zram", 0) == 0 || m.source.rfind("/dev/ram", 0) == 0) continue;
    // Lying under the mount at equal depth means being that very folder, so only the path's own
    // root is skipped; mounts above or inside it stay candidates.
    if (under(own, m.mount_point) && parts_of(own).size() == parts_of(m.mount_point).size()) continue;
    roots.insert(m.mount_point);
  }
  for (const auto& root : roots) {
    fs::path candidate = rest.empty() ? fs::path(root) : fs::path(root) / rest;
    std::error_code ec;
    // The path is treated as a folder: marker is looked for inside the candidate, and the
    // candidate, not the marker file, is the answer.
    if (fs::is_regular_file(candidate / std::string(marker), ec)) return candidate;
  }
  return std::nullopt;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  // stat follows links, so a link equals its target. If either path cannot be read the answer is
  // false, even when the two texts are equal.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers repeat across file systems, so the device must match too.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool same_path(const fs::path& a, const fs::path& b) {
  auto trim = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  // The text is compared first so that equal paths match even when nothing exists there, where
  // same_file answers false.
  if (trim(a.string()) == trim(b.string())) return true;
  return same_file(a, b);
}

}  // namespace qm::platform
