// Inflating one payload member straight to its destination, a block at a time.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "setup/payload.h"

namespace qm::setup {

inline constexpr std::size_t kInflateBlock = 512 * 1024;

// Inflates f's member, handing each block (at most kInflateBlock bytes) to
// sink; a sink error stops it and is answered. The member must be exactly
// one gzip member with a good CRC that inflates to exactly f.size() bytes;
// otherwise an error text says what was wrong.
std::optional<std::string> inflate_member(const PayloadFile& f,
                                          const std::function<std::optional<std::string>(const char*, std::size_t)>& sink);

}  // namespace qm::setup
