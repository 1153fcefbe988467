/*
 * Puts a JSON value into the short words used in error reasons. json_found_words picks the wording
 * by the value's stored type, handing strings to quoted_text and floats to float_text. Arrays and
 * objects are named only by kind, so their contents are never printed.
 */
#include "platform/json_words.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace qm {

std::string quoted_text(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and pass for
  // control characters below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double d) {
  char buf[64];
  // Given no precision, to_chars writes the fewest digits that read back as d; the layout is then
  // redone from those digits and the exponent.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return std::to_string(d);
  std::string s(buf, end);  // "-1.2345e+33"
  std::string out;
  if (s[0] == '-') {
    out = "-";
    s.erase(0, 1);
  }
  auto e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  const int length = static_cast<int>(digits.size());
  const int point = exp + 1;  // digits before the decimal point
  // 100 arrives as "1e+02": digits "1", point 3, so two zeros are added, giving "100.0". 1e16 has
  // point 17 and falls through to "1e16".
  if (point >= length && point <= 16) {
    out += digits + std::string(point - length, '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, point) + "." + digits.substr(point);
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(-point, '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(exp);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exp);
  }
  return out;
}

std::string json_found_words(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // Kept apart from the signed case, as values above the int64 range would come out wrong there.
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string:
      return "string " + quoted_text(v.get<std::string>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace qm
