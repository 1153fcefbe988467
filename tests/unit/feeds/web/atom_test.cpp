/*
 * Checks how Atom feeds become video lists, from the small helpers up to whole fetches. The time
 * and XML helpers come first, with the XML readers compared against regular expressions that
 * define their answers. The feed tests then send requests to the fake web host behind test::web(),
 * whose routes and request log are shared between tests. For that reason a test sets the route it
 * needs before fetching, and clears the log before checking which requests were made. The last
 * test holds that a bad channel id is refused before a request goes out.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/records.h"
#include "feeds/atom.h"
#include "feeds/patterns.h"
#include "feeds/youtube_web.h"
#include "web_env.h"

namespace qm {
namespace {

const std::string kChannel = "UCuAXFkgsw1L7xaCfnd5JJOw";

std::string feed_fixture() {
  std::string text = test::fixture("feed.xml");
  const std::string marker = "{{WEB}}";
  // Puts the test's own web host into the links, so the reader takes them as YouTube's. The search
  // restarts at the beginning each time, so it would never end if web_base itself held the marker.
  for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker))
    text.replace(pos, marker.size(), youtube_hosts().web_base);
  return text;
}

// Times before 1970 must round down to the day before: -1 is second 86399 of day -1, so 23:59:59
// on December 31. 2000 is a leap year because it divides by 400. Years are padded to four digits
// but may grow past them, and year 0 exists.
TEST(CivilTimeText, Table) {
  struct Case {
    std::int64_t secs;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {-1, "1969-12-31T23:59:59+00:00"},
      {951782400, "2000-02-29T00:00:00+00:00"},
      {1714564800, "2024-05-01T12:00:00+00:00"},
      {253402300799, "9999-12-31T23:59:59+00:00"},
      {253402300800, "10000-01-01T00:00:00+00:00"},
      {-62135596800, "0001-01-01T00:00:00+00:00"},
      {-62167219200, "0000-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(civil_time_text(c.secs), c.text) << c.secs;
  // The extremes must not overflow.
  EXPECT_FALSE(civil_time_text(INT64_MAX).empty());
  EXPECT_FALSE(civil_time_text(INT64_MIN).empty());
}

// A tag name matches as a prefix, so "title" finds "x" in the titles element, but media:title is
// not taken for title. Element text is trimmed and attribute values are not. Attributes need white
// space before the name and double quotes around the value, and a dot in a tag name stands for
// itself.
TEST(XmlHelpers, ElementsAndAttributes) {
  std::string xml = R"(<titles>x</title><media:title>M</media:title><title>
   Hello &amp; bye  </title><link rel="a" href=" spaced "/><link href='single'/><linked  href="no"/>)";
  EXPECT_EQ(xml_element_text(xml, "title"), "x");
  EXPECT_EQ(xml_element_text(R"(<media:title>M</media:title><title>
   Hello &amp; bye  </title>)", "title"), "Hello & bye");
  EXPECT_EQ(xml_element_text(xml, "media:title"), "M");
  EXPECT_EQ(xml_element_text(xml, "missing"), "");
  EXPECT_EQ(xml_attribute(xml, "link", "href"), " spaced ");
  EXPECT_EQ(xml_attribute(R"(<link href='single'/><link x="1"/>)", "link", "href"), "");
  EXPECT_EQ(xml_attribute(R"(<linkhref="x"/>)", "link", "href"), "");
  EXPECT_EQ(xml_attribute(R"(<a.b c="1"/><axb c="2"/>)", "a.b", "c"), "1");
  EXPECT_EQ(xml_attribute(R"(<axb c="2"/>)", "a.b", "c"), "");
}

// The patterns the feed readers answer as; the readers find the same by plain search.
std::string element_by_pattern(std::string_view xml, std::string_view tag) {
  std::string t = re2::RE2::QuoteMeta(tag);
  // The part after the tag name may be anything up to the next closing bracket, which is what lets
  // longer names match. The lazy body ends at the nearest close, and [\s\S] lets it span lines.
  re2::RE2 re(unicode_pattern("<") + t + unicode_pattern(R"([^>]*>([\s\S]*?)</)") + t + ">", re2::RE2::Quiet);
  std::string g;
  if (!re2::RE2::PartialMatch(re2::StringPiece(xml.data(), xml.size()), re, &g)) return "";
  // Trimming comes before decoding, so white space that decoding produces is kept.
  return decode_entities(trim_unicode_space(g));
}

std::string attribute_by_pattern(std::string_view xml, std::string_view tag, std::string_view attr) {
  // The greedy part before the attribute makes the last one in the tag win: with href="x" href="y"
  // the answer is y. The value itself may hold a closing bracket, since it runs to the next double
  // quote.
  re2::RE2 re("<" + re2::RE2::QuoteMeta(tag) + unicode_pattern(R"([^>]*\s)") + re2::RE2::QuoteMeta(attr) +
                  R"re(="([^"]*)")re",
              re2::RE2::Quiet);
  std::string g;
  if (!re2::RE2::PartialMatch(re2::StringPiece(xml.data(), xml.size()), re, &g)) return "";
  return decode_entities(g);
}

TEST(XmlHelpers, PlainSearchAgreesWithThePatterns) {
  // Hand-picked: the greedy attribute, unclosed values, tags that run on,
  // white space of several bytes (and look-alikes that are not white space).
  struct Case {
    const char* xml;
    const char* tag;
    const char* attr;
  } cases[] = {
      {R"(<link a="1" href="x" href="y"/>)", "link", "href"},
      {R"(<link href="x" href="y)", "link", "href"},
      {R"(<link href="x> href="y"/>)", "link", "href"},
      {R"(<link x> href="no"/><link href="yes"/>)", "link", "href"},
      {"<link\xC2\xA0href=\"nbsp\"/>", "link", "href"},
      {"<link\xC2\xA9href=\"copy\"/>", "link", "href"},
      {"<link\xE2\x80\x89href=\"thin\"/>", "link", "href"},
      {"<link\xE2\x80\x8Bhref=\"zero-width\"/>", "link", "href"},
      {"<link\xE3\x80\x80href=\"ideographic\"/>", "link", "href"},
      {"<link\xE1\x9A\x80href=\"ogham\"/>", "link", "href"},
      {"<link\thref=\"tab\"/>", "link", "href"},
      {R"(<link <link href="inner"/>)", "link", "href"},
      {R"(<link href="a&amp;b"/>)", "link", "href"},
      {R"(<linkhref="x"/><link  href="")", "link", "href"},
      {"<title>a</title>", "title", ""},
      {"<title x>a</titl></title>", "title", ""},
      {"<titles>b</title>", "title", ""},
      {"<title>unclosed<title>x</title>", "title", ""},
      {"<title>no close", "title", ""},
      {"<title", "title", ""},
      {"<title>\xE3\x80\x80 padded \xC2\xA0</title>", "title", ""},
      {"<title></title>", "title", ""},
      {"<title>x</title ></title>", "title", ""},
      {"bad \xFF bytes <title>t</title><link href=\"\xFE\"/>", "title", "href"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xml_element_text(c.xml, c.tag), element_by_pattern(c.xml, c.tag)) << c.xml;
    EXPECT_EQ(xml_attribute(c.xml, c.tag, c.attr), attribute_by_pattern(c.xml, c.tag, c.attr)) << c.xml;
    // Rows written for the title element are read for a link too, which adds cases where the tag
    // is mostly absent.
    EXPECT_EQ(xml_attribute(c.xml, "link", "href"), attribute_by_pattern(c.xml, "link", "href")) << c.xml;
  }
  // And short random markup made of the pieces that matter.
  const char* pieces[] = {"<",  ">",   "</", "\"",     "=",         " ",        "\t",           "\xC2\xA0",
                          "\xC2\xA9", "\xE2\x80\x89", "\xE2\x80\x8B", "\xE3\x80\x80", "\xC2\x85", "a", "t", "h",
                          "link", "title", "<link", "</title>", "<title", "href=\"", "&amp;", "&#65;", "/>"};
  // The fixed seed repeats the same markup from run to run, so a mismatch can be reproduced. A
  // count of 0 also tests empty input.
  std::mt19937 gen(14);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), count(0, 14);
  for (int round = 0; round < 20000; ++round) {
    std::string xml;
    for (std::size_t n = count(gen); n > 0; --n) xml += pieces[pick(gen)];
    ASSERT_EQ(xml_element_text(xml, "title"), element_by_pattern(xml, "title")) << xml;
    ASSERT_EQ(xml_attribute(xml, "link", "href"), attribute_by_pattern(xml, "link", "href")) << xml;
    // Both names are single pieces of the list, so this tag can be put together piece by piece,
    // and "t" is also a prefix of title.
    ASSERT_EQ(xml_attribute(xml, "t", "h"), attribute_by_pattern(xml, "t", "h")) << xml;
  }
}

TEST(AtomFeed, RealisticFeedThroughTheFake) {
  test::web().route("GET", "/feeds/videos.xml", [](const fakes::Request& r) {
    fakes::Response res{200, r.param("channel_id") == kChannel ? feed_fixture() : "<html>404</html>"};
    res.content_type = "application/atom+xml; charset=UTF-8";
    res.gzip = true;
    return res;
  });
  // Requests of earlier tests may still be in the shared log, and the check below expects exactly
  // one.
  test::web().clear_log();
  VideosPage page = fetch_atom_feed(kChannel);
  auto log = test::web().log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].query, "channel_id=" + kChannel);

  const std::string web = youtube_hosts().web_base;
  const std::string img = youtube_hosts().image_base;
  EXPECT_EQ(page.title, "Tom & Jerry's   Workshop");
  EXPECT_FALSE(page.continuation);
  EXPECT_FALSE(page.partial);
  ASSERT_EQ(page.videos.size(), 4u);
  const Video& a = page.videos[0];
  EXPECT_EQ(a.videoId, "Ab3dEf6hIj0");
  EXPECT_EQ(a.title, "Building a \"tiny\" lathe <part 2> \xF0\x9F\x98\x80");
  EXPECT_EQ(a.published, "2024-05-01T12:00:00+00:00");
  EXPECT_EQ(a.link, web + "/watch?v=Ab3dEf6hIj0");
  EXPECT_FALSE(a.isShort);
  EXPECT_EQ(a.thumbnail, "https://i1.ytimg.com/vi/Ab3dEf6hIj0/hqdefault.jpg");
  EXPECT_EQ(a.views, 1234u);
  EXPECT_EQ(a.duration, "");
  EXPECT_EQ(a.channelId, kChannel);
  EXPECT_FALSE(a.membersOnly);

  const Video& s = page.videos[1];
  EXPECT_TRUE(s.isShort);
  EXPECT_EQ(s.link, web + "/shorts/Sh0rt_Clip1");
  // A view count that is not a plain number, or too long to fit, gives 0 and does not fail the
  // entry.
  EXPECT_EQ(s.views, 0u);  // "12a"

  const Video& bare = page.videos[2];
  EXPECT_EQ(bare.link, web + "/watch?v=NoLinkNoThb");
  EXPECT_FALSE(bare.isShort);
  // With no thumbnail in the entry, one is built from the image host and the video id; the first
  // video keeps the address the feed gave.
  EXPECT_EQ(bare.thumbnail, img + "/vi/NoLinkNoThb/hqdefault.jpg");
  EXPECT_EQ(bare.views, 0u);  // 25 digits

  const Video& away = page.videos[3];
  // A link off YouTube's web host is never handed to the page.
  EXPECT_EQ(away.link, web + "/watch?v=Elsewhere01");
  EXPECT_FALSE(away.isShort);
  EXPECT_EQ(away.thumbnail, img + "/vi/Elsewhere01/hqdefault.jpg");
  EXPECT_EQ(away.views, 7u);
  // nbsp is an HTML entity and not one of the five that XML defines, so it stays as written.
  EXPECT_EQ(away.title, "Mirrored&nbsp;elsewhere");
  // The search text has no closing quote, so it catches any key that starts with live, such as
  // liveText.
  EXPECT_EQ(compact_text(video_answer(away)).find("\"live"), std::string::npos);
}

// Put into an address, this id would change its path and query, so link and thumbnail stay empty
// while the id and title are still reported.
TEST(AtomFeed, EntryWithABadVideoIdGetsNoAddresses) {
  Video v = parse_feed_entry("<yt:videoId>../../x?y</yt:videoId><title>T</title>", kChannel);
  EXPECT_EQ(v.videoId, "../../x?y");
  EXPECT_EQ(v.link, "");
  EXPECT_EQ(v.thumbnail, "");
  EXPECT_EQ(v.title, "T");
}

TEST(AtomFeed, EmptyFeedAndNonFeedPages) {
  const std::string empty_id = "UC" + std::string(22, 'e');
  const std::string html_id = "UC" + std::string(22, 'h');
  test::web().route("GET", "/feeds/videos.xml", [=](const fakes::Request& r) {
    if (r.param("channel_id") == empty_id)
      return fakes::Response{200, "<feed><title>Only a title</title></feed>", "application/atom+xml"};
    if (r.param("channel_id") == html_id)
      return fakes::Response{200, "<html><head><title>Oops</title></head><body>no</body></html>"};
    return fakes::Response{404, "gone"};
  });
  VideosPage e = fetch_atom_feed(empty_id);
  EXPECT_EQ(e.title, "Only a title");
  EXPECT_TRUE(e.videos.empty());
  VideosPage h = fetch_atom_feed(html_id);
  EXPECT_EQ(h.title, "Oops");
  EXPECT_TRUE(h.videos.empty());
  // Entries end at the nearest close; an entry never closed is not read.
  const std::string odd_id = "UC" + std::string(22, 'o');
  test::web().route("GET", "/feeds/videos.xml", [=](const fakes::Request&) {
    return fakes::Response{200,
                           "<feed><entry><yt:videoId>one</yt:videoId><entry><title>in</title></entry>"
                           "<entry><yt:videoId>two</yt:videoId></entry></entry><entry><yt:videoId>open</yt:videoId>",
                           "application/atom+xml"};
  });
  // The first entry ends at the inner close, so it holds the id "one" and the title "in" of the
  // entry nested in it. Reading goes on after that close and finds "two"; the stray close is
  // passed over and the last entry has no end.
  VideosPage odd = fetch_atom_feed(odd_id);
  ASSERT_EQ(odd.videos.size(), 2u);
  EXPECT_EQ(odd.videos[0].videoId, "one");
  EXPECT_EQ(odd.videos[0].title, "in");
  EXPECT_EQ(odd.videos[1].videoId, "two");
  // The route before this one answers any channel id with the odd feed, so it has to be replaced
  // for the fetch below to get a 404.
  test::web().route("GET", "/feeds/videos.xml", [=](const fakes::Request& r) {
    if (r.param("channel_id") == empty_id)
      return fakes::Response{200, "<feed><title>Only a title</title></feed>", "application/atom+xml"};
    return fakes::Response{404, "gone"};
  });
  try {
    fetch_atom_feed("UC" + std::string(22, 'n'));
    ADD_FAILURE();
  } catch (const CommandError& err) {
    EXPECT_EQ(err.message(), "YouTube answered with error 404");
  }
}

TEST(LatestUploads, RefusesBadIdsWithoutARequest) {
  test::web().clear_log();
  // The first id is one character too long, as the ids used above have 22 after UC. The list needs
  // std::string for each item, because its type is deduced from them.
  for (const std::string& bad : {"UC" + std::string(23, 'x'), std::string("UCshort"), std::string("../x")}) {
    try {
      latest_uploads(bad);
      ADD_FAILURE() << bad;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message(), "Invalid channel id.");
    }
  }
  EXPECT_TRUE(test::web().log().empty());
}

}  // namespace
}  // namespace qm
