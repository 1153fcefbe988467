/*
 * Checks the text tools used on fetched pages: entity decoding, picking the first captured value
 * from a list of patterns, and the fixed patterns for ages, counts, feed entries and embedded page
 * data. Inputs are small literals, and captures are compared as raw UTF-8 text.
 */
#include <gtest/gtest.h>

#include "feeds/patterns.h"

namespace qm {
namespace {

// Numeric references are resolved ahead of named ones: "&#38;lt;" becomes "&lt;" and then "<",
// whereas "&amp;lt;" stops at "&lt;". Surrogates and values above 0x10FFFF vanish from the text.
// Names outside the basic five, and references without digits or a semicolon, stay as written.
TEST(DecodeEntities, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"&amp; &apos; &quot; &lt; &gt;", "& ' \" < >"},
      {"it&#39;s", "it's"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#X1f600;", "\xF0\x9F\x98\x80"},
      {"&amp;lt;", "&lt;"},
      {"&#38;lt;", "<"},
      {"a&#xD800;b", "ab"},
      {"a&#99999999999;b", "ab"},
      {"a&#x110000;b", "ab"},
      {"a&#x100000000;b", "ab"},
      {"a&#x0041;&#0065;b", "aAAb"},
      {"a&#\xD9\xA3;b", "ab"},  // not ASCII digits
      {"&nbsp;&copy;", "&nbsp;&copy;"},
      {"&#;&#x;&amp", "&#;&#x;&amp"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_entities(c.in), c.out) << c.in;
}

TEST(FirstCapture, PatternOrderWinsOverPosition) {
  std::string page = R"("channelId":"UCaaaaaaaaaaaaaaaaaaaaaa" ... "externalId":"UCbbbbbbbbbbbbbbbbbbbbbb")";
  // The externalId pattern wins although channelId comes earlier in the page. The re delimiter is
  // needed because the pattern itself contains a bracket followed by a quotation mark, which would
  // end a plain raw string.
  EXPECT_EQ(first_capture(page, {R"re("externalId":"(UC[\w-]{22})")re", R"re("channelId":"(UC[\w-]{22})")re"}),
            "UCbbbbbbbbbbbbbbbbbbbbbb");
  // A pattern without a match is passed over and the next one is tried.
  EXPECT_EQ(first_capture(page, {R"re("missing":"(x)")re", R"re("channelId":"(UC[\w-]{22})")re"}), "UCaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_FALSE(first_capture(page, {R"(nothing(here))"}));
}

TEST(FirstCapture, CountedRunsKeepTheirExactLength) {
  const std::string pattern = R"re("channelId":"(UC[\w-]{22})")re";
  // The first row holds runs of 23, 21 and 22 characters, and the search must move past the first
  // two. In the second, 20 x and two non-ASCII letters make 22 characters in 25 bytes. The last
  // two fail because the quotation mark does not directly follow the run.
  struct Case {
    std::string page;
    std::optional<std::string> want;
  } cases[] = {
      {R"("channelId":"UC)" + std::string(23, 'x') + R"(" "channelId":"UC)" + std::string(21, 'y') +
           R"(" "channelId":"UC)" + std::string(22, 'z') + "\"",
       "UC" + std::string(22, 'z')},
      {R"("channelId":"UC)" + std::string(20, 'x') + "\xC3\xA9\xE5\x90\x8D\"", "UC" + std::string(20, 'x') + "\xC3\xA9\xE5\x90\x8D"},
      {R"("channelId":"UC)" + std::string(22, 'x'), std::nullopt},
      {R"("channelId":"UC)" + std::string(22, 'x') + " \"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_capture(c.page, {pattern}), c.want) << c.page;
  // A run not closed by a quotation mark is matched exactly as written.
  EXPECT_EQ(first_capture("UCabcd", {R"((UC[\w-]{2}))"}), "UCab");
  // Takes the upper bound of five from seven letters, since nothing after the run has to match.
  EXPECT_EQ(first_capture("x=abcdefg;", {R"(=([\w-]{3,5}))"}), "abcde");
  EXPECT_EQ(first_capture("<a>b</a>", {R"(<a>([^<]+)</a>)"}), "b");
}

TEST(UnicodePatterns, FixedPatternsReadOtherScripts) {
  const FeedPatterns& p = feed_patterns();
  std::string n, unit;
  // Ideographic space between number and unit, Devanagari digits.
  EXPECT_TRUE(re2::RE2::PartialMatch("3\xE3\x80\x80" "days ago", p.age_words, &n, &unit));
  EXPECT_EQ(n, "3");
  // The plural s stays outside the capture, so "day" and "days" give one unit.
  EXPECT_EQ(unit, "day");
  EXPECT_TRUE(re2::RE2::PartialMatch("\xE0\xA5\xA9 h ago", p.age_letters, &n, &unit));
  // The digit is returned as found; turning it into a number is left to the caller.
  EXPECT_EQ(n, "\xE0\xA5\xA9");
  EXPECT_TRUE(re2::RE2::FullMatch("1.2 m", p.bare_count));
  // FullMatch must use up the whole text, so the trailing word rules this out.
  EXPECT_FALSE(re2::RE2::FullMatch("1.2M views", p.bare_count));
  std::string body;
  // The body has to span line breaks, which the capture keeps.
  EXPECT_TRUE(re2::RE2::PartialMatch("<entry>\n a \n</entry>", p.atom_entry, &body));
  EXPECT_EQ(body, "\n a \n");
  std::string data;
  // The capture must cross the line break and yet end at the first closing script tag, or the
  // second script would be taken in as well.
  EXPECT_TRUE(re2::RE2::PartialMatch("x var ytInitialData = {\"a\":\n{}};</script><script>var y = {};</script>",
                                     p.initial_data, &data));
  EXPECT_EQ(data, "{\"a\":\n{}}");
}

}  // namespace
}  // namespace qm
