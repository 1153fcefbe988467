// How the command readers name a value they did not expect, in the words of
// their "invalid type" reasons: `integer `5``, `string "x"`, `map`, ...
// Every command table answers a mistyped argument in the same words.
#pragma once
#include <string>

#include "platform/invocation.h"

namespace qm {

// Text between double quotes with the escapes the readers' reasons use.
std::string quoted_text(const std::string& text);
// The shortest text that reads back as d, laid out as the reasons print
// floats: "1.0", "0.5", "0.0001", "1e-7", "1e16", "1.5e300".
std::string float_text(double d);
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map".
std::string json_found_words(const json& v);

}  // namespace qm
