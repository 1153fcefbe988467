// Which folders are download folders, and whether a path lies inside one once
// links are resolved: the checks in front of every operation that removes a
// download's files, so that no argument and no stored record can reach a file
// anywhere else.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qm::downloads {

namespace fs = std::filesystem;

// A path as the checks take it: a full path (platform/page_paths.h) with no
// empty component and no trailing "/" ("/" itself is never a download folder).
// Whether a path lies inside a download folder is platform::real_within's test.
bool plain_absolute(const std::string& path);

// The real path (links resolved) of a download folder the app knows, given as
// a plain absolute path of an existing folder: the default download folder, a
// folder the user chose in the app's folder dialog in this run, or a folder
// that holds the app's index file (a regular file that reads as the index, so
// the app has kept downloads there, on this computer or another). Nothing for
// anything else.
std::optional<fs::path> known_download_root(const std::string& root);

// The sentence a refused operation answers.
inline constexpr const char* kOutsideDownloadFolder =
    "That isn't in your download folder, so nothing was touched.";

}  // namespace qm::downloads
