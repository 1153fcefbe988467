/*
 * Pins the exact JSON that source, video and page records turn into, and checks that stored forms
 * can be read back. Records are built in memory, turned into an answer and compared as compact
 * text, so a change in member order, escaping or omission fails a test. Source lists also go
 * through their indented file text and back through the reader, and video pages through a packed
 * byte string. In both round trips the two sides are compared as written text rather than field by
 * field. The readers are then given damaged or ill-typed input, which must yield an empty result.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/dispatcher.h"
#include "core/records.h"

namespace qm {
namespace {

// Returns a fresh record on each call, so a test can alter its copy freely. The quotes in the name
// make every written form prove its escaping, and passing false leaves channelId unset to show how
// an absent member is written.
Source sample(bool with_channel_id) {
  Source s;
  s.id = "yt:UCabcdefghijklmnopqrstuv";
  s.platform = "youtube";
  s.name = "Name \"Q\"";
  s.handle = "@name";
  s.avatar = "https://yt3.example/a=s176-c";
  s.url = "https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv";
  if (with_channel_id) s.channelId = "UCabcdefghijklmnopqrstuv";
  s.addedAt = 1700000000;
  return s;
}

TEST(SourceForms, AnswerFormIsCompactInDeclarationOrder) {
  EXPECT_EQ(compact_text(source_answer(sample(true))),
            R"({"id":"yt:UCabcdefghijklmnopqrstuv","platform":"youtube","name":"Name \"Q\"","handle":"@name",)"
            R"("avatar":"https://yt3.example/a=s176-c","url":"https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv",)"
            R"("channelId":"UCabcdefghijklmnopqrstuv","addedAt":1700000000})");
  // An empty text and an unset optional differ: the cleared handle and avatar are still written as
  // "", while channelId disappears. xHandle, once set, comes after addedAt.
  Source bare = sample(false);
  bare.handle.clear();
  bare.avatar.clear();
  bare.xHandle = "x1";
  EXPECT_EQ(compact_text(source_answer(bare)),
            R"({"id":"yt:UCabcdefghijklmnopqrstuv","platform":"youtube","name":"Name \"Q\"","handle":"",)"
            R"("avatar":"","url":"https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv","addedAt":1700000000,)"
            R"("xHandle":"x1"})");
}

// Here the keys are in alphabetical order, so addedAt comes first and url last, unlike the answer
// form, which starts with id. The same order puts existing before message.
TEST(SourceForms, ValueFormHasSortedKeysAndSitsInTheErrorAnswer) {
  CommandError e("Name is already in your list.", source_value(sample(true)));
  EXPECT_EQ(compact_text(serialize_command_error(e)),
            R"({"existing":{"addedAt":1700000000,"avatar":"https://yt3.example/a=s176-c",)"
            R"("channelId":"UCabcdefghijklmnopqrstuv","handle":"@name","id":"yt:UCabcdefghijklmnopqrstuv",)"
            R"("name":"Name \"Q\"","platform":"youtube","url":"https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv"},)"
            R"("message":"Name is already in your list."})");
  // Without a source to report, existing is written as null rather than left out.
  EXPECT_EQ(compact_text(serialize_command_error(command_error("Invalid channel id."))),
            R"({"existing":null,"message":"Invalid channel id."})");
}

TEST(SourceForms, FileFormLayout) {
  EXPECT_EQ(sources_file_text({}), "[]");
  // This entry keeps the same id as the first one. The writer neither merges nor rejects
  // duplicates; it writes both in the order given.
  Source other = sample(false);
  other.platform = "x";
  other.name = "Tab\tand \xC3\xA9";
  EXPECT_EQ(sources_file_text({sample(true), other}),
            "[\n"
            "  {\n"
            "    \"id\": \"yt:UCabcdefghijklmnopqrstuv\",\n"
            "    \"platform\": \"youtube\",\n"
            "    \"name\": \"Name \\\"Q\\\"\",\n"
            "    \"handle\": \"@name\",\n"
            "    \"avatar\": \"https://yt3.example/a=s176-c\",\n"
            "    \"url\": \"https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv\",\n"
            "    \"channelId\": \"UCabcdefghijklmnopqrstuv\",\n"
            "    \"addedAt\": 1700000000\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"yt:UCabcdefghijklmnopqrstuv\",\n"
            "    \"platform\": \"x\",\n"
            "    \"name\": \"Tab\\tand \xC3\xA9\",\n"
            "    \"handle\": \"@name\",\n"
            "    \"avatar\": \"https://yt3.example/a=s176-c\",\n"
            "    \"url\": \"https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv\",\n"
            "    \"addedAt\": 1700000000\n"
            "  }\n"
            "]");
}

TEST(SourceForms, OddTextNeverThrows) {
  Source s = sample(true);
  // Neither byte can occur in valid UTF-8. The searches below stop after the first replacement
  // character (EF BF BD), so they do not fix whether the pair becomes one mark or two.
  s.name = "bad \xFF\xFE bytes";
  EXPECT_NE(compact_text(source_answer(s)).find("\"name\":\"bad \xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(sources_file_text({s}).find("\"name\": \"bad \xEF\xBF\xBD"), std::string::npos);
}

TEST(VideoForms, OptionalMembersAndOrder) {
  Video v;
  v.videoId = "abcdefghijk";
  v.title = "T";
  v.published = "2024-05-01T12:00:00+00:00";
  v.link = "https://www.youtube.com/watch?v=abcdefghijk";
  v.thumbnail = "https://i.ytimg.com/vi/abcdefghijk/hqdefault.jpg";
  // The largest unsigned 64-bit value. Passing through a double would round it to
  // 18446744073709551616, so the exact digits show that views stays an integer all the way.
  v.views = 18446744073709551615ull;
  v.channelId = "UCabcdefghijklmnopqrstuv";
  // Left without its closing brace so that each check can append the optional members it expects.
  // With none set, the text ends right after membersOnly.
  const std::string head =
      R"({"videoId":"abcdefghijk","title":"T","published":"2024-05-01T12:00:00+00:00",)"
      R"("link":"https://www.youtube.com/watch?v=abcdefghijk","isShort":false,)"
      R"("thumbnail":"https://i.ytimg.com/vi/abcdefghijk/hqdefault.jpg","views":18446744073709551615,)"
      R"("duration":"","channelId":"UCabcdefghijklmnopqrstuv","membersOnly":false)";
  EXPECT_EQ(compact_text(video_answer(v)), head + "}");
  v.live = "upcoming";
  EXPECT_EQ(compact_text(video_answer(v)), head + R"(,"live":"upcoming"})");
  v.live = "now";
  v.liveText = "12 watching";
  EXPECT_EQ(compact_text(video_answer(v)), head + R"(,"live":"now","liveText":"12 watching"})");
  // Built from a video that goes away: the same text.
  Video gone = v;
  EXPECT_EQ(compact_text(video_answer(std::move(gone))), head + R"(,"live":"now","liveText":"12 watching"})");
  VideosPage page{"Ch", {v, Video{}, v}, "next", true};
  std::string copied = compact_text(videos_page_answer(page));
  EXPECT_EQ(compact_text(videos_page_answer(VideosPage(page))), copied);
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // check.
  EXPECT_EQ(copied.rfind(R"({"title":"Ch","videos":[{"videoId":"abcdefghijk",)", 0), 0u) << copied;
  EXPECT_NE(copied.find(R"(},{"videoId":"","title":"",)"), std::string::npos) << copied;
  const std::string tail = R"(}],"continuation":"next","partial":true})";
  EXPECT_EQ(copied.substr(copied.size() - tail.size()), tail);
}

// The list cache keeps pages packed: what comes out answers exactly as what went in.
TEST(PackedPages, RoundTripAnswersTheSame) {
  Video full;
  full.videoId = "abcdefghijk";
  // The explicit length is needed because a plain literal would end at the NUL, after 10 bytes
  // instead of 15.
  full.title = std::string("caf\xC3\xA9 \"q\" \0 end", 15);  // a NUL inside a text survives
  full.published = "2024-05-01T12:00:00+00:00";
  full.link = "https://www.youtube.com/shorts/abcdefghijk";
  full.isShort = true;
  full.thumbnail = "https://i.ytimg.com/vi/abcdefghijk/hqdefault.jpg";
  full.views = 18446744073709551615ull;
  full.duration = "1:02:03";
  full.channelId = "UCabcdefghijklmnopqrstuv";
  full.membersOnly = true;
  full.live = "now";
  full.liveText = "12 watching";
  full.channelName = "Other";
  Video long_title = full;
  // Longer than 65535 bytes, so a length kept in 16 bits would wrap to 4464 and the round trip
  // would fail.
  long_title.title.assign(70000, 'x');
  long_title.isShort = false;
  const VideosPage pages[] = {
      {"", {}, std::nullopt, false},
      {"Ch", {full, Video{}, long_title}, "next", false},
      {"Ch", {Video{}}, std::string(), false},  // an empty token is still a token
  };
  for (const VideosPage& page : pages) {
    std::string packed = pack_videos_page(page);
    auto back = unpack_videos_page(packed);
    // Stops the test here on failure, since the lines below dereference the optional.
    ASSERT_TRUE(back.has_value()) << page.videos.size();
    EXPECT_EQ(compact_text(videos_page_answer(*back)), compact_text(videos_page_answer(page)));
    // Checked apart from the text so that an empty token and no token cannot be confused: the
    // third page must come back with a token, the first without one.
    EXPECT_EQ(back->continuation.has_value(), page.continuation.has_value());
    // One block of just its length (or the string's own room for a short one).
    EXPECT_LE(packed.capacity(), std::max<std::size_t>(packed.size(), 15));
  }
  // A partial page comes back whole: only whole pages are kept.
  VideosPage partial{"Feed", {full}, std::nullopt, true};
  // Packing drops the partial mark, so a caller that cares about it has to look at it before
  // packing.
  EXPECT_FALSE(unpack_videos_page(pack_videos_page(partial))->partial);
}

TEST(PackedPages, DamagedBytesAreNoPage) {
  std::string packed = pack_videos_page(VideosPage{"Ch", {Video{}, Video{}}, "next", false});
  // The untouched bytes must unpack first; otherwise the refusals below could have another cause
  // than the damage.
  EXPECT_TRUE(unpack_videos_page(packed).has_value());
  EXPECT_FALSE(unpack_videos_page("").has_value());
  // The cuts fall in different places: 1 byte ends inside the title's length, 9 bytes inside the
  // token's length (title 6, flag 1, then 2 of 4), and the last lacks just the final byte.
  for (std::size_t cut : {std::size_t{1}, std::size_t{9}, packed.size() / 2, packed.size() - 1})
    EXPECT_FALSE(unpack_videos_page(std::string_view(packed).substr(0, cut)).has_value()) << cut;
  // Bytes left over after the last video also make the page unreadable, so the input has to be
  // used up exactly.
  EXPECT_FALSE(unpack_videos_page(packed + "x").has_value());
  // A count far beyond the bytes is refused before anything is made for it.
  std::string huge = packed;
  // Offsets run 0-3 title length, 4-5 "Ch", 6 flag, 7-10 token length, 11-14 "next", so the count
  // starts at 15. Changing the title, the token or the packed layout means changing this sum.
  std::size_t count_at = 4 + 2 + 1 + 4 + 4;  // the title, the token's flag and the token
  // Read low byte first this is 2147483647 videos, against the two really present.
  huge.replace(count_at, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  EXPECT_FALSE(unpack_videos_page(huge).has_value());
}

TEST(PageForms, ContinuationAndPartial) {
  VideosPage page;
  page.title = "Feed";
  // A missing continuation is written as null, but partial appears only when it is true.
  EXPECT_EQ(compact_text(videos_page_answer(page)), R"({"title":"Feed","videos":[],"continuation":null})");
  page.continuation = "tok";
  page.partial = true;
  EXPECT_EQ(compact_text(videos_page_answer(page)),
            R"({"title":"Feed","videos":[],"continuation":"tok","partial":true})");
  PlaylistsPage lists;
  lists.playlists.push_back({"PLx", "Mix", "https://i/x.jpg", "12 videos"});
  EXPECT_EQ(compact_text(playlists_page_answer(lists)),
            R"({"playlists":[{"id":"PLx","title":"Mix","thumbnail":"https://i/x.jpg","count":"12 videos"}],)"
            R"("continuation":null})");
}

TEST(SourceReader, RoundTripAndDefaults) {
  Source s = sample(true);
  s.xHandle = "kept";
  auto back = read_sources_text(sources_file_text({s, sample(false)}));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(sources_file_text(*back), sources_file_text({s, sample(false)}));

  // Unknown members are skipped with whatever is nested in them, a null channelId counts as
  // absent, and white space may follow the array.
  auto minimal = read_sources_text(R"([{"id":"yt:x","platform":"youtube","name":"N","url":"u","extra":{"a":[1,{"b":null}]},
    "channelId":null,"more":[[],{}]}]  )" "\n");
  ASSERT_TRUE(minimal);
  ASSERT_EQ(minimal->size(), 1u);
  const Source& m = minimal->front();
  EXPECT_EQ(m.handle, "");
  EXPECT_EQ(m.avatar, "");
  EXPECT_EQ(m.addedAt, 0u);
  EXPECT_FALSE(m.channelId);
  EXPECT_FALSE(m.xHandle);
  // Writing the list again fills in the defaults: handle and avatar as "", addedAt as 0. The
  // unknown members are not kept, so a read followed by a write loses them.
  EXPECT_EQ(sources_file_text(*minimal),
            "[\n  {\n    \"id\": \"yt:x\",\n    \"platform\": \"youtube\",\n    \"name\": \"N\",\n    \"handle\": \"\",\n"
            "    \"avatar\": \"\",\n    \"url\": \"u\",\n    \"addedAt\": 0\n  }\n]");
  auto big = read_sources_text(R"([{"id":"a","platform":"p","name":"n","url":"u","addedAt":18446744073709551615}])");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->front().addedAt, 18446744073709551615ull);
  EXPECT_TRUE(read_sources_text("[]"));
  // Takes a single object, where read_sources_text takes an array of them.
  auto one = read_source_text(R"({"id":"a","platform":"p","name":"n","url":"u","xHandle":"h"})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->xHandle, "h");
}

TEST(SourceReader, UnreadableDocuments) {
  // The four required members without braces, so that most cases below add just one defect to an
  // otherwise readable entry.
  const std::string ok = R"("id":"a","platform":"p","name":"n","url":"u")";
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"missing url", R"([{"id":"a","platform":"p","name":"n"}])"},
      {"missing id", R"([{"platform":"p","name":"n","url":"u"}])"},
      {"addedAt fraction", "[{" + ok + R"(,"addedAt":1.5}])"},
      {"addedAt negative", "[{" + ok + R"(,"addedAt":-1}])"},
      {"addedAt exponent", "[{" + ok + R"(,"addedAt":1e3}])"},
      {"addedAt null", "[{" + ok + R"(,"addedAt":null}])"},
      {"addedAt text", "[{" + ok + R"(,"addedAt":"5"}])"},
      {"addedAt too big", "[{" + ok + R"(,"addedAt":18446744073709551616}])"},
      {"handle null", "[{" + ok + R"(,"handle":null}])"},
      {"avatar number", "[{" + ok + R"(,"avatar":3}])"},
      {"name twice", "[{" + ok + R"(,"name":"again"}])"},
      {"channelId number", "[{" + ok + R"(,"channelId":7}])"},
      {"xHandle object", "[{" + ok + R"(,"xHandle":{}}])"},
      {"name not text", R"([{"id":"a","platform":"p","name":1,"url":"u"}])"},
      {"second entry bad", "[{" + ok + "},{" + R"("id":"b"}])"},
      {"entry not an object", "[{" + ok + "},3]"},
      {"not an array", "{" + ok + "}"},
      {"trailing text", "[{" + ok + "}] x"},
      {"two documents", "[][]"},
      {"broken", "[{" + ok},
      {"empty", ""},
      {"key in other case", R"([{"ID":"a","platform":"p","name":"n","url":"u"}])"},
  };
  // One bad entry refuses the whole list, even after a good one. Null is refused for handle and
  // addedAt though channelId accepts it, a repeated known key is refused, and addedAt must be
  // plain digits: 1e3 fails although it equals 1000, and 18446744073709551616 is one past the
  // limit. Key case matters, so "ID" leaves the required id missing.
  for (const auto& c : cases) EXPECT_FALSE(read_sources_text(c.text)) << c.why;
}

}  // namespace
}  // namespace qm
