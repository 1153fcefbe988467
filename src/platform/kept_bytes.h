// Bytes kept in memory for minutes (the cached channel lists), deflated: a
// list's texts repeat (its links, its pictures' addresses), so it keeps in
// about a quarter of its size.
#pragma once
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform {

// The bytes deflated, in a block of just their size from `where`.
std::pmr::string deflate_to_keep(std::string_view bytes, std::pmr::memory_resource* where);
// The bytes deflate_to_keep was given; nullopt for anything it did not make.
std::optional<std::string> inflate_kept(std::string_view kept);

}  // namespace qm::platform
