#include <gtest/gtest.h>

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
  for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker))
    text.replace(pos, marker.size(), youtube_hosts().web_base);
  return text;
}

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

TEST(AtomFeed, RealisticFeedThroughTheFake) {
  test::web().route("GET", "/feeds/videos.xml", [](const fakes::Request& r) {
    fakes::Response res{200, r.param("channel_id") == kChannel ? feed_fixture() : "<html>404</html>"};
    res.content_type = "application/atom+xml; charset=UTF-8";
    res.gzip = true;
    return res;
  });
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
  EXPECT_EQ(s.views, 0u);  // "12a"

  const Video& bare = page.videos[2];
  EXPECT_EQ(bare.link, web + "/watch?v=NoLinkNoThb");
  EXPECT_FALSE(bare.isShort);
  EXPECT_EQ(bare.thumbnail, img + "/vi/NoLinkNoThb/hqdefault.jpg");
  EXPECT_EQ(bare.views, 0u);  // 25 digits

  const Video& away = page.videos[3];
  // A link off YouTube's web host is never handed to the page.
  EXPECT_EQ(away.link, web + "/watch?v=Elsewhere01");
  EXPECT_FALSE(away.isShort);
  EXPECT_EQ(away.thumbnail, img + "/vi/Elsewhere01/hqdefault.jpg");
  EXPECT_EQ(away.views, 7u);
  EXPECT_EQ(away.title, "Mirrored&nbsp;elsewhere");
  EXPECT_EQ(compact_text(video_answer(away)).find("\"live"), std::string::npos);
}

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
  try {
    fetch_atom_feed("UC" + std::string(22, 'n'));
    ADD_FAILURE();
  } catch (const CommandError& err) {
    EXPECT_EQ(err.message(), "YouTube answered with error 404");
  }
}

TEST(LatestUploads, RefusesBadIdsWithoutARequest) {
  test::web().clear_log();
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
