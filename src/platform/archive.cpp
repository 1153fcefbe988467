/*
 * Unpacks an archive into a folder with libarchive, checking each entry before it reaches the
 * disk. With a byte or entry limit set, a first pass reads just the headers and can refuse the
 * archive early; the second pass opens the file afresh, as a reader runs forward once, and checks
 * names and links, then copies data block by block. Stated sizes may be absent or wrong, so the
 * copy loop counts real bytes as well. An error ends the call with its text, and what was already
 * written stays in dest.
 */
#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

namespace fs = std::filesystem;

namespace qm::platform {
namespace {

// Compares whole components, so "a..b/c" passes while "a/../b" is refused though it would end up
// inside. An empty name is refused too.
bool safe_relative(const fs::path& p) {
  if (p.empty() || p.is_absolute()) return false;
  for (const auto& c : p)
    if (c == "..") return false;
  return true;
}

// A link target stays inside when, read from the link's own folder, it never climbs above the top.
bool target_inside(const fs::path& link_name, const fs::path& target) {
  if (target.is_absolute()) return false;
  // For a link "a/b/l" the depth starts at 2: target "../../x" goes 1, 0, 1 and passes,
  // "../../../x" reaches -1 and fails. The link's own name must have passed safe_relative first,
  // since its parent folders are counted without looking for "..".
  int depth = 0;
  for (const auto& c : link_name.parent_path()) {
    if (c == "." || c.empty()) continue;
    ++depth;
  }
  for (const auto& c : target) {
    if (c == "." || c.empty()) continue;
    if (c == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

using Reader = std::unique_ptr<archive, int (*)(archive*)>;

std::optional<std::string> open_reader(Reader& in, const fs::path& archive_path) {
  archive_read_support_filter_all(in.get());
  archive_read_support_format_all(in.get());
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 262144) != ARCHIVE_OK)
    return std::string(archive_error_string(in.get()) ? archive_error_string(in.get()) : "cannot open the archive");
  return std::nullopt;
}

const char* const kTooBig = "the archive unpacks to more than it may";
const char* const kTooMany = "the archive holds too many entries";

// What the archive says of itself, read before a byte is written: its entries' names
// and stated sizes (a zip's central directory states every one) against the limits.
std::optional<std::string> check_stated(const fs::path& archive_path, const UnpackLimits& limits) {
  Reader in(archive_read_new(), archive_read_free);
  if (auto e = open_reader(in, archive_path)) return e;
  unsigned long long entries = 0, stated = 0;
  for (;;) {
    // Codes below ARCHIVE_WARN are failures; a warning still leaves a usable entry and is let
    // through.
    archive_entry* e = nullptr;
    int r = archive_read_next_header(in.get(), &e);
    if (r == ARCHIVE_EOF) return std::nullopt;
    if (r < ARCHIVE_WARN) return std::string(archive_error_string(in.get()));
    if (limits.max_entries && ++entries > limits.max_entries) return std::string(kTooMany);
    // An entry without a stated size adds nothing here; its bytes are counted while unpacking.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0) {
      stated += static_cast<unsigned long long>(archive_entry_size(e));
      if (limits.max_bytes && stated > limits.max_bytes) return std::string(kTooBig);
    }
  }
}

}  // namespace

std::optional<std::string> unpack_archive(const fs::path& archive_path, const fs::path& dest, const UnpackLimits& limits) {
  if (limits.max_bytes || limits.max_entries)
    if (auto e = check_stated(archive_path, limits)) return e;
  unsigned long long entries = 0, bytes = 0;
  Reader in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, int (*)(archive*)> out(archive_write_disk_new(), archive_write_free);
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (auto e = open_reader(in, archive_path)) return e;
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(in.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::string(archive_error_string(in.get()));
    const char* raw = archive_entry_pathname(e);
    // A name libarchive cannot give becomes an empty path, which safe_relative refuses.
    fs::path name = raw ? fs::path(raw) : fs::path();
    if (!safe_relative(name)) return "the archive holds an entry outside its folder: " + name.string();
    if (limits.max_entries && ++entries > limits.max_entries) return std::string(kTooMany);
    if (limits.plain_only) {
      auto type = archive_entry_filetype(e);
      // A hard link can carry the regular file type, so it is asked about separately.
      if (archive_entry_hardlink(e) || (type != AE_IFREG && type != AE_IFDIR))
        return "the archive holds an entry that is neither a file nor a folder: " + name.string();
    }
    // Hard link targets are named from the archive's top, unlike symlink targets, so they get the
    // entry name's check and the same dest prefix; without it they would resolve against the
    // working directory.
    if (const char* hard = archive_entry_hardlink(e)) {
      if (!safe_relative(hard)) return "the archive holds a link outside its folder: " + name.string();
      archive_entry_set_hardlink(e, (dest / hard).c_str());
    }
    if (archive_entry_filetype(e) == AE_IFLNK) {
      const char* target = archive_entry_symlink(e);
      if (!target || !target_inside(name, target))
        return "the archive holds a link outside its folder: " + name.string();
    }
    // An entry that unpacks to more than it said is cut off there, before the block that
    // would pass it is written.
    const bool bounded = limits.max_bytes && archive_entry_size_is_set(e);
    const unsigned long long said =
        bounded ? static_cast<unsigned long long>(std::max<la_int64_t>(0, archive_entry_size(e))) : 0;
    unsigned long long entry_bytes = 0;
    archive_entry_set_pathname(e, (dest / name).c_str());
    if (archive_write_header(out.get(), e) < ARCHIVE_WARN) return std::string(archive_error_string(out.get()));
    const void* buf;
    size_t size;
    la_int64_t offset;
    for (;;) {
      int rr = archive_read_data_block(in.get(), &buf, &size, &offset);
      if (rr == ARCHIVE_EOF) break;
      if (rr < ARCHIVE_WARN) return std::string(archive_error_string(in.get()));
      // Counted before the write: with max_bytes 100 and 90 written, a block of 20 makes 110 and
      // is refused unwritten.
      bytes += size;
      entry_bytes += size;
      if (limits.max_bytes && bytes > limits.max_bytes) return std::string(kTooBig);
      if (bounded && entry_bytes > said) return "the archive's entry is larger than it says: " + name.string();
      if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
        return std::string(archive_error_string(out.get()));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return std::string(archive_error_string(out.get()));
  }
  return std::nullopt;
}

}  // namespace qm::platform
