#include "platform/page_paths.h"

#include <cstdint>

namespace fs = std::filesystem;

namespace qm::platform {
namespace {

constexpr std::uint32_t kEscapeBase = 0xEF00;  // byte b travels as U+EF00 + b (b >= 0x80)

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point;
// 0 when the bytes there are not one.
std::size_t sequence_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n = 0;
  std::uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool escape_char(std::uint32_t cp) { return cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF; }

// The real path of p (links resolved as far as it exists) when it starts with
// the real path of folder, part by part; strictly below it unless `within`.
std::optional<fs::path> real_under(const fs::path& folder, const fs::path& p, bool within) {
  if (!p.is_absolute() || !folder.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path f = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  // A folder not there yet keeps its trailing separator, an empty last part.
  if (!f.has_filename()) f = f.parent_path();
  fs::path q = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  auto fi = f.begin(), qi = q.begin();
  for (; fi != f.end(); ++fi, ++qi)
    if (qi == q.end() || *fi != *qi) return std::nullopt;
  while (qi != q.end() && qi->empty()) ++qi;
  if (!within && qi == q.end()) return std::nullopt;
  return q;
}

}  // namespace

std::string path_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp = 0;
    std::size_t n = sequence_at(bytes, i, cp);
    if (n > 0 && !escape_char(cp)) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // A byte outside valid UTF-8, or one of a character the escapes use.
    put_utf8(out, kEscapeBase + static_cast<unsigned char>(bytes[i]));
    ++i;
  }
  return out;
}

std::string path_text(const fs::path& p) { return path_text(std::string_view(p.native())); }

fs::path path_from_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    std::size_t n = sequence_at(text, i, cp);
    if (n == 0) {
      out += text[i++];  // not from a page (pages send valid UTF-8): kept as it is
      continue;
    }
    if (escape_char(cp)) out += static_cast<char>(cp - kEscapeBase);
    else out.append(text.substr(i, n));
    i += n;
  }
  return fs::path(std::move(out));
}

bool is_full_path(std::string_view text) {
  // A NUL would end the path early for the system: never taken.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return false;
  for (const auto& part : fs::path(std::string(text)))
    if (part == "." || part == "..") return false;
  return true;
}

std::optional<std::string> full_path_refusal(std::string_view text) {
  if (is_full_path(text)) return std::nullopt;
  return "“" + std::string(text) + "” isn't a full path (one that starts with / and has no . or .. in it).";
}

std::optional<fs::path> real_below(const fs::path& folder, const fs::path& p) { return real_under(folder, p, false); }
std::optional<fs::path> real_within(const fs::path& folder, const fs::path& p) { return real_under(folder, p, true); }

}  // namespace qm::platform
