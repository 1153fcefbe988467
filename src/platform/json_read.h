// Reading JSON that comes from outside the process (files, replies, pages):
// never deeper than a bound, and built without recursion, so no text can
// exhaust the stack however it nests. Values read this way may be copied and
// written out again: their depth is known.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/invocation.h"

namespace qm::platform {

// Deepest nesting of arrays and objects any file, reply or call may carry.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses text as one JSON value with at most max_depth levels of arrays and
// objects. Nothing on failure, with the reader's reason in *error.
std::optional<json> parse_json_bounded(std::string_view text, std::string* error = nullptr,
                                       std::size_t max_depth = kMaxJsonDepth);

// The same, answering a discarded value (as json::parse does with exceptions
// off) for text that is not JSON or nests too deep.
json read_json(std::string_view text);

// Nesting depth of a value (a scalar is 0), counted without recursion and
// giving up once past limit (then limit + 1).
std::size_t json_depth(const json& v, std::size_t limit = kMaxJsonDepth);

}  // namespace qm::platform
