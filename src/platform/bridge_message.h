// Reading one call from a page: the text a page hands the bridge, read with a
// bound on nesting so no hostile text can exhaust the stack, and its id read
// before anything else so even a call that cannot be read gets its answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/invocation.h"
#include "platform/json_read.h"

namespace qm::platform {

// The id of a call text that starts `{"id":<digits>` (the page interface
// writes it first); nothing when it does not.
std::optional<std::int64_t> leading_call_id(std::string_view text);

struct CallText {
  std::int64_t id = 0;      // 0 when no id could be read
  std::optional<json> msg;  // the whole call when it could be read
  std::string error;        // why not
  // A body written last (`,"body":"<base64>"}`, as the page interface writes
  // it) is kept apart: the JSON reader never walks megabytes of it, and it is
  // not copied either: this views the text read, which must outlive it.
  std::optional<std::string_view> body_text;
};
// Reads a call: the id first, then the text within the nesting bound.
CallText read_call_text(std::string_view text);

// A call may carry raw bytes: "body" (standard base64, padded) with "headers"
// (an object of texts) beside its arguments. Bounds on what one call may carry:
inline constexpr std::size_t kMaxBodyBytes = 128u << 20;  // decoded
inline constexpr std::size_t kMaxHeaders = 32;
inline constexpr std::size_t kMaxHeaderBytes = 8192;  // one name and its value
// The longest call text read at all: a whole body plus room for the rest.
inline constexpr std::size_t kMaxCallTextBytes = (kMaxBodyBytes / 3 + 1) * 4 + (1u << 20);

// Strict standard base64 (A-Z a-z 0-9 + /, "=" padding, no white space).
std::optional<std::string> decode_base64(std::string_view text);

// Moves the call's body and headers out of msg into body and headers (names
// lower-cased). A call without them leaves both empty. The reason when they
// cannot be taken: not base64, too large, headers that are not texts.
std::optional<std::string> take_call_body(json& msg, std::string* body,
                                          std::map<std::string, std::string>* headers,
                                          std::optional<std::string_view>* body_text = nullptr);

// The call without its trailing body member, and that body's text; nothing
// when the text does not end in a body member of base64 text.
struct SplitCall {
  std::string head;
  std::string_view body;
};
std::optional<SplitCall> split_trailing_body(std::string_view text);

}  // namespace qm::platform
