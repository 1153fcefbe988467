/*
 * Makes regular expressions written with \w, \d and \s work on Unicode text under RE2, and holds
 * the UTF-8 helpers for trimming, counting and entity decoding. first_capture takes patterns as
 * text: relax opens up their counted runs, unicode_pattern widens the classes, and the run lengths
 * are checked after each match. That order matters, since relax looks for the literal text that
 * unicode_pattern would rewrite. Ready-made patterns come from one shared object, feed_patterns.
 */
#include "feeds/patterns.h"

namespace qm {

namespace {

// Unicode's White_Space code points, as RE2 class members.
constexpr const char* kSpaceClass =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
// Letters, marks, decimal digits and connector punctuation such as the underscore. RE2's own \w
// covers ASCII alone.
constexpr const char* kWordClass = R"(\p{L}\p{M}\p{Nd}\p{Pc})";

// Must list the same code points as kSpaceClass, or trimming and pattern matching would disagree
// about what white space is.
bool is_space_code_point(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at s[i] (valid input assumed; a bad byte counts as one unit).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A stray continuation byte, or a lead byte whose sequence runs past the end, is returned as one
  // unit, so the loop below doesn't read outside the text.
  if (c < 0x80 || c < 0xC0 || i + len > s.size()) {
    len = 1;
    return c;
  }
  // The mask strips the length bits of the lead byte; each further byte adds six bits. E2 82 AC
  // gives 2, then 0x82, then 0x20AC, the euro sign.
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

}  // namespace

// The inverse of decode_at. U+00E9 takes the two-byte form: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
// The caller must pass a valid scalar value; reference_code sees to that.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// The code of a reference's digits, or nothing when it is not a Unicode
// scalar value (too big for 32 bits, a surrogate, above U+10FFFF, or digits
// that are not ASCII).
std::optional<char32_t> reference_code(std::string_view digits, unsigned base) {
  std::uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
    // Checked after each digit, so v stays within 32 bits before the next multiplication and the
    // 64-bit sum can't wrap, however long the number.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

// Group 1 of re must hold the digits, and re must not match empty text, or pos would stop
// advancing.
std::string replace_references(std::string_view text, const re2::RE2& re, unsigned base) {
  std::string out;
  std::size_t pos = 0;
  re2::StringPiece match[2];
  re2::StringPiece whole(text.data(), text.size());
  while (pos <= text.size() && re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, match, 2)) {
    std::size_t start = static_cast<std::size_t>(match[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    // A reference without a valid code is dropped from the output, not copied through.
    if (auto cp = reference_code(std::string_view(match[1].data(), match[1].size()), base)) append_utf8(out, *cp);
    pos = start + match[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// The text put in isn't scanned again, so a replacement can't set off another. from must not be
// empty, or pos would never move on.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  // A hit moves pos past from, so 0 means there was none and s can stay as it is.
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// A pattern with its counted word-character runs opened up: each run becomes
// a named group [\w-]+ whose length is checked after a match.
struct RelaxedPattern {
  std::string text;                                       // Unicode form, ready for RE2
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // allowed lengths, in group-name order
  int capture = 1;                                        // the original first group's index
};

// RE2 expands a counted repetition into copies of its operand, which grows large with a Unicode
// class. This turns ([\w-]{11})" into a group with an unbounded run and notes 11 to 11 in runs for
// first_capture to check.
RelaxedPattern relax(std::string_view p) {
  static const std::string kRun = R"([\w-]{)";
  RelaxedPattern out;
  std::string rewritten;
  bool in_class = false, seen_capture = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!in_class && p.compare(i, kRun.size(), kRun) == 0) {
      std::size_t close = p.find('}', i + kRun.size());
      std::string counts =
          close == std::string_view::npos ? "" : std::string(p.substr(i + kRun.size(), close - i - kRun.size()));
      std::size_t comma = counts.find(',');
      // A single count is both limits: {11} gives 11 and 11, {6,20} gives 6 and 20. An open {6,}
      // leaves hi empty and the run stays as written.
      std::string lo = counts.substr(0, comma), hi = comma == std::string::npos ? lo : counts.substr(comma + 1);
      // Fewer than six digits each, so stoul below can't overflow or throw.
      bool numeric = !lo.empty() && !hi.empty() && lo.size() < 6 && hi.size() < 6 &&
                     lo.find_first_not_of("0123456789") == std::string::npos &&
                     hi.find_first_not_of("0123456789") == std::string::npos;
      // What follows the run, past the groups it closes.
      std::size_t after = close == std::string_view::npos ? p.size() : close + 1;
      while (after < p.size() && p[after] == ')') ++after;
      char next = after >= p.size() ? '\0' : p[after];
      // Only where the run cannot continue past its end is the opened-up form the same pattern.
      if (numeric && (next == '"' || next == '$')) {
        out.runs.emplace_back(std::stoul(lo), std::stoul(hi));
        // A run before the first original group takes a group number ahead of it, so the wanted
        // capture moves up by one.
        if (!seen_capture) ++out.capture;
        rewritten += "(?P<qmrun" + std::to_string(out.runs.size() - 1) + R"(>[\w-]+))";
        i = close;
        continue;
      }
    }
    char c = p[i];
    // Escaped pairs are copied whole, so that \[ doesn't open a class and \( isn't counted as a
    // group.
    if (c == '\\' && i + 1 < p.size()) {
      rewritten.push_back(c);
      rewritten.push_back(p[++i]);
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
      rewritten.push_back(c);
      if (i + 1 < p.size() && p[i + 1] == '^') rewritten.push_back(p[++i]);
      // A ] directly after [ or [^ is a member of the class, not its end.
      if (i + 1 < p.size() && p[i + 1] == ']') rewritten.push_back(p[++i]);
      continue;
    } else if (c == '(' && (i + 1 >= p.size() || p[i + 1] != '?' || p.compare(i + 1, 3, "?P<") == 0)) {
      // Plain and named groups capture; other forms that start with (? don't and leave the
      // numbering alone.
      seen_capture = true;
    }
    rewritten.push_back(c);
  }
  out.text = unicode_pattern(rewritten);
  return out;
}

}  // namespace

// Rewrites escapes one by one and tracks whether it stands inside a class: there \w adds bare
// members, outside it needs brackets of its own. Escapes without a case of their own pass
// unchanged.
std::string unicode_pattern(std::string_view p) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    // RE2 has no need of this idiom for any character; (?s:.) matches line breaks too. The class
    // is six characters long, so i skips five and the loop adds the last.
    if (!in_class && p.substr(i, 6) == R"([\s\S])") {
      out += "(?s:.)";
      i += 5;
      continue;
    }
    if (c == '\\' && i + 1 < p.size()) {
      char d = p[++i];
      switch (d) {
        case 'w':
          out += in_class ? std::string(kWordClass) : "[" + std::string(kWordClass) + "]";
          break;
        case 'd':
          out += R"(\p{Nd})";
          break;
        case 's':
          out += in_class ? std::string(kSpaceClass) : "[" + std::string(kSpaceClass) + "]";
          break;
        case 'S':
          out += in_class ? std::string(R"(\S)") : "[^" + std::string(kSpaceClass) + "]";
          break;
        default:
          out.push_back('\\');
          out.push_back(d);
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out.push_back(c);
      if (i + 1 < p.size() && p[i + 1] == '^') out.push_back(p[++i]);
      if (i + 1 < p.size() && p[i + 1] == ']') out.push_back(p[++i]);
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out.push_back(c);
  }
  return out;
}

const FeedPatterns& feed_patterns() {
  // Built at the first call and then shared; C++ makes that initialisation happen once even when
  // threads race to it.
  static const FeedPatterns patterns;
  return patterns;
}

// Returns a view into the caller's text, which must outlive it. Text of white space alone gives an
// empty view.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size()) {
    std::size_t len = 0;
    if (!is_space_code_point(decode_at(text, b, len))) break;
    b += len;
  }
  std::size_t e = text.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    char32_t cp = decode_at(text, start, len);
    // The character must end exactly at e; when the bytes don't form one whole sequence, trimming
    // stops rather than cutting into them.
    if (start + len != e || !is_space_code_point(cp)) break;
    e = start;
  }
  return text.substr(b, e - b);
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  // Each character has one byte that isn't of the form 10xxxxxx, so counting those counts
  // characters in valid UTF-8: é is two bytes and counts 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Tries the patterns in order and returns the first capture whose runs have allowed lengths. A
// pattern that doesn't compile or has no group is passed over. Nothing means no match, while empty
// text means the group matched nothing or took no part.
std::optional<std::string> first_capture(std::string_view text, const std::vector<std::string>& patterns) {
  for (const auto& pattern : patterns) {
    RelaxedPattern relaxed = relax(pattern);
    re2::RE2 re(relaxed.text, re2::RE2::Quiet);
    if (!re.ok()) continue;
    int groups = re.NumberOfCapturingGroups();
    if (groups < 1 || relaxed.capture > groups) continue;
    std::vector<int> run_group;
    for (std::size_t k = 0; k < relaxed.runs.size(); ++k)
      run_group.push_back(re.NamedCapturingGroups().at("qmrun" + std::to_string(k)));
    std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups) + 1);
    re2::StringPiece whole(text.data(), text.size());
    std::size_t pos = 0;
    // A match with a wrong length is retried one byte further on. For ([\w-]{11})" and twelve
    // letters before the quote, the first match has 12 and fails; the next starts at the second
    // letter, has 11 and is returned.
    while (pos <= text.size() && re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, match.data(), groups + 1)) {
      bool lengths_ok = true;
      for (std::size_t k = 0; k < relaxed.runs.size(); ++k) {
        const auto& m = match[static_cast<std::size_t>(run_group[k])];
        std::size_t n = code_points(std::string_view(m.data(), m.size()));
        if (n < relaxed.runs[k].first || n > relaxed.runs[k].second) lengths_ok = false;
      }
      if (lengths_ok) {
        const auto& cap = match[static_cast<std::size_t>(relaxed.capture)];
        return cap.data() ? std::string(cap.data(), cap.size()) : std::string();
      }
      // The next match of the original pattern starts after this one's start.
      pos = static_cast<std::size_t>(match[0].data() - text.data()) + 1;
    }
  }
  return std::nullopt;
}

std::string decode_entities(std::string_view text) {
  // Every reference starts with "&".
  if (text.find('&') == std::string_view::npos) return std::string(text);
  const FeedPatterns& p = feed_patterns();
  std::string s = replace_references(text, p.hex_ref, 16);
  s = replace_references(s, p.decimal_ref, 10);
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&apos;", "'");
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  // Must come last: &amp;lt; then ends as the text &lt; and isn't decoded a second time into <.
  replace_all(s, "&amp;", "&");
  return s;
}

}  // namespace qm
