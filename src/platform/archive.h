// Unpacking an archive (tar, tar.xz, zip...) into a folder, in process.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qm::platform {

// Unpacks every entry of the archive below dest. Refused, before anything is
// written outside dest: absolute names, ".." components, links whose target
// leaves dest, and writing through a link. With a bound, an archive whose
// entries' stated sizes (or count) pass it is refused before a byte is written,
// and an entry that unpacks to more than it states is cut off at its stated
// size. An error text on failure.
struct UnpackLimits {
  bool plain_only = false;            // folders and regular files only: no links, devices or FIFOs
  unsigned long long max_bytes = 0;   // unpacked bytes in all; 0: no bound
  unsigned long long max_entries = 0; // 0: no bound
};
std::optional<std::string> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                          const UnpackLimits& limits = {});

}  // namespace qm::platform
