// The text patterns of the channel feeds: RE2 patterns written with \w, \d
// and \s in their Unicode meaning, the fixed patterns compiled once, the
// first-capture search over page text, and the HTML entity decoder.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace qm {

// The first capture group of the first pattern (in list order) that matches
// anywhere in text. Patterns are written with \w, \d and \s in their Unicode
// meaning (see unicode_pattern) and compiled at each call. A run [\w-]{n} or
// [\w-]{m,n} followed by a quotation mark or $ is matched as [\w-]+ and
// its length checked afterwards, which gives the same matches far faster.
std::optional<std::string> first_capture(std::string_view text, const std::vector<std::string>& patterns);

// Rewrites \w, \d, \s and \S (and [\s\S]) of a pattern into RE2 classes with
// their Unicode meaning: \w letters, marks, decimal digits and connector
// punctuation; \d decimal digits of any script; \s Unicode white space.
std::string unicode_pattern(std::string_view pattern);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The fixed patterns, compiled once on first use and shared by all threads.
// The identifier checks ^[\w-]{6,20}$, ^UC[\w-]{22}$ and ^[\w-]{10,64}$ are
// id_run plus a count of characters: a Unicode class repeated 20 to 64 times
// makes an automaton too big for RE2 to run quickly.
struct FeedPatterns {
  re2::RE2 id_run{unicode_pattern(R"(^[\w-]+$)")};
  re2::RE2 avatar_size{unicode_pattern(R"(=s\d+-)")};
  re2::RE2 initial_data{unicode_pattern(R"((?s)var ytInitialData = (\{.*?\});</script>)")};
  re2::RE2 count{unicode_pattern(R"((?i)([\d.,]+)\s*([KMB])?)")};
  re2::RE2 age_words{unicode_pattern(R"((?i)(\d+)\s*(second|minute|hour|day|week|month|year)s?\s+ago)")};
  re2::RE2 age_letters{unicode_pattern(R"((?i)(\d+)\s*(mo|min|s|m|h|d|w|y)\s+ago)")};
  re2::RE2 bare_count{unicode_pattern(R"((?i)^[\d.,]+\s*[KMB]?$)")};
  re2::RE2 decimal_ref{unicode_pattern(R"(&#(\d+);)")};
  re2::RE2 hex_ref{unicode_pattern(R"((?i)&#x([0-9a-f]+);)")};
  re2::RE2 atom_entry{unicode_pattern(R"(<entry>([\s\S]*?)</entry>)")};
};
const FeedPatterns& feed_patterns();

// The number of code points of UTF-8 text (continuation bytes are not counted).
std::size_t code_points(std::string_view s);

// Numeric references first (hex, then decimal; a value that is no Unicode
// scalar is removed), then &quot; &apos; &lt; &gt; and last &amp;.
std::string decode_entities(std::string_view text);
// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace qm
