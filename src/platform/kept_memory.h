// Memory for what outlives the read that made it: the cached channel lists and
// the sort tokens a reading thread stores for later. From malloc, a few such
// blocks land among the read's freed ones in that thread's arena, and each
// holds its whole page there, which malloc_trim cannot give back: a thousand
// channels' sort tokens, 0.3 MB of them, kept 11 MB resident that way. Here
// they share pages of their own instead.
#pragma once
#include <cstddef>
#include <memory_resource>
#include <string_view>

namespace qm::platform {

// One resource for the process, safe from any thread. Blocks up to a page come
// from pools of like-sized blocks (a freed block serves the next of its size),
// whose pages stay with the process; larger ones get a mapping each.
std::pmr::memory_resource* kept_memory();

// Orders texts of any kind by their bytes, so a map keyed by kept texts is
// looked up with a plain one.
struct TextLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a < b; }
};

// For tests: the bytes of the mappings kept_memory holds now.
std::size_t kept_memory_mapped();

}  // namespace qm::platform
