// Paths as the pages see them. A file name on Linux is bytes and need not be
// UTF-8, while the pages hold text: each byte that is not part of valid UTF-8
// travels as one character of U+EF80..U+EFFF (byte b as U+EF00 + b), and so
// does every byte of a name's own characters in that range, so the text maps
// back to exactly the bytes on disk. Names in valid UTF-8 outside that range
// (all but the rarest) read the same either way.
//
// A path from a page is taken only when it is a full path: no relative path
// is ever resolved against the folder the app was started from, and `~` and
// `$` are plain characters of a name, never expanded.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform {

// The text of a path for a page (valid UTF-8 whatever the bytes).
std::string path_text(const std::filesystem::path& p);
std::string path_text(std::string_view bytes);
inline std::string path_text(const std::string& bytes) { return path_text(std::string_view(bytes)); }
// The path a page's text names: the escaped bytes mapped back.
std::filesystem::path path_from_text(std::string_view text);

// Whether text names a full path: it starts with "/", holds no NUL and has no
// "." or ".." among its parts.
bool is_full_path(std::string_view text);
// Nothing when text names a full path; otherwise the sentence that refuses it.
std::optional<std::string> full_path_refusal(std::string_view text);

// The real path of p (every link resolved, as far as it exists) when it lies
// inside folder (also resolved): strictly below it, or (within) folder itself
// too. Nothing otherwise, and for a p that is not absolute.
std::optional<std::filesystem::path> real_below(const std::filesystem::path& folder, const std::filesystem::path& p);
std::optional<std::filesystem::path> real_within(const std::filesystem::path& folder, const std::filesystem::path& p);
inline bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& p) {
  return real_below(folder, p).has_value();
}
inline bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& p) {
  return real_within(folder, p).has_value();
}

}  // namespace qm::platform
