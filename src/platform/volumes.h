// Volumes: which file systems are mounted where, and what stands in for a
// drive letter. A path's volume root is the removable-media folder it lies
// under (present only while that folder is a mount point), else the mount
// point that holds it. Another drive is another mounted local block file system.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

struct MountEntry {
  std::string mount_point;  // unescaped
  std::string fstype;
  std::string source;  // the device or the file system's own name
};

// The lines of a mountinfo text (the kernel's format); unreadable lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Where the mount table is read from: $QM_MOUNTINFO when set, else
// /proc/self/mountinfo. Tests put their own text in; an empty function puts
// the default back.
using MountTableSource = std::function<std::optional<std::string>()>;
void set_mount_table_source(MountTableSource source);
std::vector<MountEntry> mount_table();

// The folders whose children are removable-media roots beyond the usual ones
// (/media/<user>/<name>, /run/media/<user>/<name>, /media/<name>, /mnt/<name>):
// $QM_MEDIA_ROOT when set. Tests set their own; nothing puts the default back.
void set_extra_media_parents(std::optional<std::vector<std::filesystem::path>> parents);

// The removable-media root that path is or lies under, or nothing.
std::optional<std::filesystem::path> removable_root(const std::filesystem::path& path);
// The volume root of an absolute path: its removable-media root, else the
// longest mount point holding it, else "/".
std::filesystem::path volume_root(const std::filesystem::path& path, const std::vector<MountEntry>& mounts);

// The path is a folder and its volume is mounted (a removable-media root that
// is only an empty folder is not the drive).
bool folder_present(const std::filesystem::path& folder);
bool folder_present(const std::filesystem::path& folder, const std::vector<MountEntry>& mounts);

// The same path on another mounted local block file system that holds marker
// as a regular file: the other roots (never "/", network, RAM, optical or
// pseudo file systems) in byte order, each joined with the part of path below
// its own root. Nothing for a relative path or when no root matches.
std::optional<std::filesystem::path> find_on_other_drive(const std::filesystem::path& path,
                                                         std::string_view marker);
std::optional<std::filesystem::path> find_on_other_drive(const std::filesystem::path& path,
                                                         std::string_view marker,
                                                         const std::vector<MountEntry>& mounts);

// Whether the volume of an absolute path is away (so a file of it that is not
// found is offline, not gone): its removable-media root is not mounted; or a
// mount point that holds it was named by a mount table in this run and is not
// mounted now; or its nearest existing folder is an empty folder one or two
// levels below "/" (the folder an unplugged drive mounts on). A relative path
// counts as away.
bool volume_absent(const std::filesystem::path& path, const std::vector<MountEntry>& mounts);
// For tests: the mount points seen so far are forgotten.
void forget_seen_mounts();

// Whether two paths name one folder: equal text once trailing "/" are
// removed, or the same device and inode.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Two paths that exist and are the same file (device and inode).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qm::platform
