/*
 * Turns the text of one page call into a parsed message with its id, and takes the raw body and
 * headers out of it. read_call_text reads the id from the fixed prefix, splits off a body written
 * last so the JSON reader gets only the short head, and parses that. take_call_body decodes the
 * body, whether it was kept apart as a view or still sits in the message. The split and the
 * decoder share one table of base64 values.
 */
#include "platform/bridge_message.h"

#include <array>
#include <cctype>
#include <limits>
#include <vector>

namespace qm::platform {

std::optional<std::int64_t> leading_call_id(std::string_view text) {
  constexpr std::string_view head = "{\"id\":";
  if (text.substr(0, head.size()) != head) return std::nullopt;
  std::size_t i = head.size();
  std::int64_t id = 0;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Fifteen digits stay far below the int64 limit, so the sum cannot overflow.
    if (++digits > 15) return std::nullopt;  // beyond what a page's counter reaches exactly
    id = id * 10 + (text[i] - '0');
    ++i;
  }
  // The number must end at a comma or brace, so {"id":12.5 or a text cut off after the digits is
  // not taken as 12.
  if (digits == 0 || i >= text.size() || (text[i] != ',' && text[i] != '}')) return std::nullopt;
  return id;
}

CallText read_call_text(std::string_view text) {
  CallText out;
  if (auto id = leading_call_id(text)) out.id = *id;
  std::string why;
  if (auto split = split_trailing_body(text)) {
    out.msg = parse_json_bounded(split->head, &why);
    // Set only once the head has parsed, so body_text never comes without msg.
    if (out.msg) out.body_text = split->body;
  } else {
    out.msg = parse_json_bounded(text, &why);
  }
  if (!out.msg) {
    out.error = why;
    return out;
  }
  if (out.msg->is_object()) {
    // The parsed id replaces the one from the prefix. This also finds an id that is not written
    // first, is negative or has more than 15 digits.
    auto it = out.msg->find("id");
    if (it != out.msg->end() && it->is_number_integer()) out.id = it->get<std::int64_t>();
  }
  return out;
}

namespace {
// 0-63 for the alphabet, 64 for "=", 255 for anything else.
constexpr std::array<unsigned char, 256> kBase64Values = [] {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = 255;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  t[static_cast<unsigned char>('=')] = 64;
  return t;
}();
}  // namespace

// Each group of four characters gives three bytes, fewer in a padded last group. "QQ==" has the
// values 16 and 16, so 16 << 2 | 16 >> 4 is 65, the one byte "A". "QR==" is refused because R is
// 17 and its low four bits are not zero. Empty text decodes to an empty string.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3 - pad);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  std::size_t o = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const unsigned char* q = in + g * 4;
    unsigned a = kBase64Values[q[0]], b = kBase64Values[q[1]], c = kBase64Values[q[2]], d = kBase64Values[q[3]];
    const bool last = g + 1 == groups;
    // "=" has the value 64, so padding in the first two places fails here too.
    if (a > 63 || b > 63) return std::nullopt;
    if (c > 63 || d > 63) {
      // "=" only in the last group's tail, and the bits it drops must be zero.
      if (!last) return std::nullopt;
      if (c == 64) {
        if (d != 64 || (b & 0x0f)) return std::nullopt;
        out[o++] = static_cast<char>((a << 2) | (b >> 4));
        continue;
      }
      if (c > 63 || d != 64 || (c & 0x03)) return std::nullopt;
      out[o++] = static_cast<char>((a << 2) | (b >> 4));
      out[o++] = static_cast<char>(((b & 0x0f) << 4) | (c >> 2));
      continue;
    }
    out[o++] = static_cast<char>((a << 2) | (b >> 4));
    out[o++] = static_cast<char>(((b & 0x0f) << 4) | (c >> 2));
    out[o++] = static_cast<char>(((c & 0x03) << 6) | d);
  }
  return out;
}

// {"id":7,"body":"QQ=="} gives the head {"id":7} and the body QQ==. When nothing is returned,
// read_call_text parses the whole text instead.
std::optional<SplitCall> split_trailing_body(std::string_view text) {
  constexpr std::string_view member = ",\"body\":\"";
  if (text.size() < member.size() + 2 || text.substr(text.size() - 2) != "\"}") return std::nullopt;
  std::size_t end = text.size() - 2;  // one past the body's last character
  // Walks back to the first character outside the table, which must be the member's opening quote.
  // A body with an escape such as \/ stops at the backslash, fails the member check and is left to
  // the JSON reader.
  std::size_t start = end;
  while (start > 0 && kBase64Values[static_cast<unsigned char>(text[start - 1])] != 255) --start;
  if (start < member.size() || text.substr(start - member.size(), member.size()) != member) return std::nullopt;
  SplitCall out;
  out.head.reserve(start - member.size() + 1);
  out.head.append(text.substr(0, start - member.size()));
  out.head += '}';
  out.body = text.substr(start, end - start);
  return out;
}

std::optional<std::string> take_call_body(json& msg, std::string* body, std::map<std::string, std::string>* headers,
                                          std::optional<std::string_view>* body_text) {
  body->clear();
  headers->clear();
  if (!msg.is_object()) return std::nullopt;
  auto h = msg.find("headers");
  if (h != msg.end() && !h->is_null()) {
    if (!h->is_object()) return "the call's headers must be an object of texts";
    if (h->size() > kMaxHeaders) return "a call carries at most " + std::to_string(kMaxHeaders) + " headers";
    for (auto& [name, value] : h->items()) {
      if (!value.is_string()) return "header " + name + " must be a text";
      if (name.empty() || name.size() + value.get_ref<const std::string&>().size() > kMaxHeaderBytes)
        return "header " + name.substr(0, 64) + " is empty or too long";
      // Names that differ only in case share one key, and the one visited later wins.
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      (*headers)[lower] = std::move(value.get_ref<std::string&>());
    }
  }
  auto b = msg.find("body");
  const bool apart = body_text && body_text->has_value();
  if (apart && b != msg.end()) return "a call carries one body";
  if (!apart && (b == msg.end() || b->is_null())) return std::nullopt;
  if (!apart && !b->is_string()) return "the call's body must be base64 text";
  std::string_view text = apart ? **body_text : std::string_view(b->get_ref<const std::string&>());
  // Judged from the length alone, so a far too large text is never decoded. Padding can make this
  // figure up to 2 higher than the real size, hence the + 2; the exact size is checked after
  // decoding.
  if (text.size() / 4 * 3 > kMaxBodyBytes + 2)
    return "the call's body is larger than " + std::to_string(kMaxBodyBytes) + " bytes";
  auto bytes = decode_base64(text);
  if (!bytes) {
    headers->clear();
    return "the call's body is not base64";
  }
  if (bytes->size() > kMaxBodyBytes)
    return "the call's body is larger than " + std::to_string(kMaxBodyBytes) + " bytes";
  // The text goes before the bytes are handed on (the caller frees a text kept apart).
  if (apart) body_text->reset();
  else std::string().swap(b->get_ref<std::string&>());
  *body = std::move(*bytes);
  return std::nullopt;
}

}  // namespace qm::platform
