// Formats of a video: the choice per height, labels, sizes and the reader of yt-dlp's -J answer.
#include <gtest/gtest.h>

#include "downloads/rules.h"

namespace qm::downloads {
namespace {

// Builds a picture-only track: acodec "none" says it has no sound of its own, and the size tests
// below expect an audio track's bytes on top of its filesize. Without a size argument filesize
// stays empty, which keeps the size out of the label.
FormatFacts video(std::string id, std::string vcodec, std::uint64_t w, std::uint64_t h, double fps,
                  std::optional<std::uint64_t> size = std::nullopt, std::string range = "SDR") {
  FormatFacts f;
  f.format_id = id;
  f.ext = "mp4";
  f.vcodec = vcodec;
  f.acodec = "none";
  f.width = w;
  f.height = h;
  f.fps = fps;
  f.filesize = size;
  f.dynamic_range = range;
  return f;
}

// The counterpart without a picture: width, height and fps keep their defaults.
// AudioChoiceAndSizes shows that the wished codec counts before the bitrate given here.
FormatFacts audio(std::string id, std::string acodec, double abr, std::uint64_t size) {
  FormatFacts f;
  f.format_id = id;
  f.vcodec = "none";
  f.acodec = acodec;
  f.abr = abr;
  f.filesize = size;
  return f;
}

VideoFacts facts(std::vector<FormatFacts> formats) {
  VideoFacts v;
  v.title = "T";
  v.formats = std::move(formats);
  return v;
}

// Each row runs one list through parse_formats, which keeps one format per height. Together the
// rows fix the order of the criteria: frame rate and the HDR wish come before codec rank, and size
// decides only between formats of equal rank.
TEST(Formats, ChoicePerHeight) {
  struct Case {
    const char* name;
    std::vector<FormatFacts> formats;
    const char* wished;
    bool hdr;
    // Compared as a whole vector, so a surplus height or a wrong order fails just as a wrong text
    // does.
    std::vector<std::string> labels;   // expected labels, highest first
    std::vector<std::string> codecs;
  };
  // The height is the shorter side, so 1080x1920 is labelled 1080p and not 1920p. In the row with
  // four 720p formats the H.265 one drops out by rank although it is the largest at 300 MB; among
  // the H.264 ones 200 MB beats 100 MB, hence "200 MB" in the label.
  std::vector<Case> cases = {
      {"frame rate before codec (h264 wished)",
       {video("137", "avc1.640028", 1920, 1080, 30), video("303", "vp09.00.40.08", 1920, 1080, 60)},
       "h264", false, {"1080p60"}, {"VP9"}},
      {"frame rate before codec (av1 wished)",
       {video("137", "avc1.640028", 1920, 1080, 30), video("303", "vp09.00.40.08", 1920, 1080, 60)},
       "av1", false, {"1080p60"}, {"VP9"}},
      {"HDR wished: HDR vp9 beats SDR av1",
       {video("701", "av01.0.13M.08", 3840, 2160, 60), video("337", "vp09.02.51.10", 3840, 2160, 60, {}, "HDR10")},
       "av1", true, {"2160p60 HDR"}, {"VP9"}},
      {"HDR not wished: SDR kept whatever the rank",
       {video("701", "av01.0.13M.08", 3840, 2160, 60), video("337", "vp09.02.51.10", 3840, 2160, 60, {}, "HDR10")},
       "h264", false, {"2160p60"}, {"AV1"}},
      {"upright video keyed by its width",
       {video("137", "avc1.640028", 1080, 1920, 30)}, "h264", false, {"1080p"}, {"H.264"}},
      {"rank at equal fps and HDR",
       {video("248", "vp9", 1920, 1080, 30), video("137", "avc1.64", 1920, 1080, 30)},
       "vp9", false, {"1080p"}, {"VP9"}},
      {"larger size at equal rank; equal size keeps the first",
       {video("a", "avc1.1", 1280, 720, 30, 100u << 20), video("b", "avc1.2", 1280, 720, 30, 200u << 20),
        video("c", "hev1.3", 1280, 720, 30, 300u << 20), video("d", "avc1.4", 1280, 720, 30, 200u << 20)},
       "h264", false, {"720p \xC2\xB7 200 MB"}, {"H.264"}},
      {"storyboards, -drc and id-less formats are skipped",
       {[] { auto f = video("sb0", "avc1", 160, 90, 1); f.ext = "mhtml"; return f; }(),
        video("251-drc", "avc1", 640, 360, 30), [] { auto f = video("", "avc1", 640, 480, 30); return f; }(),
        video("18", "avc1", 640, 360, 30)},
       "h264", false, {"360p"}, {"H.264"}},
      {"zero or missing height skipped; sorted highest first",
       {video("1", "avc1", 0, 0, 30), video("2", "avc1", 640, 360, 30), video("3", "hev1", 3840, 2160, 24)},
       "h264", false, {"2160p", "360p"}, {"H.265", "H.264"}},
  };
  for (auto& c : cases) {
    // These lists hold no audio track and no duration, so the sizes in the labels are those of the
    // video alone.
    Formats f = parse_formats(facts(c.formats), c.wished, "aac", c.hdr);
    std::vector<std::string> labels, codecs;
    for (auto& v : f.qualities) {
      labels.push_back(v.label);
      codecs.push_back(v.codec);
    }
    EXPECT_EQ(labels, c.labels) << c.name;
    EXPECT_EQ(codecs, c.codecs) << c.name;
    // parse_formats answers for the one wished pair of codecs; the variants are filled by
    // formats_answer.
    EXPECT_TRUE(f.variants.empty()) << c.name;
  }
}

TEST(Formats, AudioChoiceAndSizes) {
  // Shifting by 20 gives units of 1048576 bytes, the MB of the labels. Format 136 has no size, and
  // its quality must then report 0 rather than the 2 or 3 MB of the audio track alone.
  auto list = facts({video("137", "avc1", 1920, 1080, 30, 500u << 20),
                     audio("140", "mp4a.40.2", 160, 3u << 20), audio("251", "opus", 130, 2u << 20),
                     video("136", "avc1", 1280, 720, 30)});
  // Wished opus: the Opus track at 130 beats AAC at 160.
  auto opus = parse_formats(list, "h264", "opus", false);
  // An ASSERT, because the lines below index into the vector.
  ASSERT_EQ(opus.qualities.size(), 2u);
  // Video and audio are added up: 524288000 + 2097152 = 526385152 bytes.
  EXPECT_EQ(opus.qualities[0].size, (500u << 20) + (2u << 20));
  // Wished aac: the AAC one wins.
  auto aac = parse_formats(list, "h264", "aac", false);
  EXPECT_EQ(aac.qualities[0].size, (500u << 20) + (3u << 20));
  // The two escaped bytes are the middle dot in UTF-8. The space after them ends the hex escape,
  // which would otherwise take in hex digits that follow.
  EXPECT_EQ(aac.qualities[0].label, "1080p \xC2\xB7 503 MB");
  // No video size: size 0, no size in the label.
  EXPECT_EQ(aac.qualities[1].size, 0u);
  EXPECT_EQ(aac.qualities[1].label, "720p");
}

// A frame rate appears only above 30, so 30 gives "720p" and 31 gives "720p31"; an unknown rate of
// 0 is left out too. From 1073741824 bytes on the size is in GB with one decimal: 1503238553 /
// 1073741824 is 1.4. A size that isn't 0 shows at least 1 MB, as the row with 1000 bytes expects.
TEST(Formats, Labels) {
  struct Case {
    std::uint64_t h, fps;
    bool hdr;
    std::uint64_t size;
    const char* label;
  } cases[] = {
      {720, 30, false, 0, "720p"},
      {720, 31, false, 0, "720p31"},
      {1080, 50, false, 512ull << 20, "1080p50 \xC2\xB7 512 MB"},
      {2160, 60, true, 1503238553ull, "2160p60 HDR \xC2\xB7 1.4 GB"},
      {480, 0, false, 1000, "480p \xC2\xB7 1 MB"},
      {480, 0, false, (1ull << 30), "480p \xC2\xB7 1.0 GB"},
  };
  for (auto& c : cases) EXPECT_EQ(variant_label(c.h, c.fps, c.hdr, c.size), c.label);
  // Size 0 means unknown and gives an empty text, which lets the label end after the resolution.
  EXPECT_EQ(size_label(0), "");
}

// Without an audio track the size is estimated at 24000 bytes per second: 600 s give 14400000, and
// the fraction in 600.75 s counts as well, giving 14418000. Negative, missing or textual durations
// give 0, and products beyond 64 bits stop at UINT64_MAX instead of wrapping round.
TEST(Formats, DurationGivesAudioSize) {
  struct Case {
    const char* json;
    std::uint64_t size;
  } cases[] = {
      {R"({"duration": 600})", 14400000},
      {R"({"duration": 600.75})", 14418000},
      {R"({"duration": -5})", 0},
      {R"({"duration": "600"})", 0},
      {R"({"duration": 18446744073709551615})", UINT64_MAX},
      {R"({"duration": 1e300})", UINT64_MAX},
      {R"({})", 0},
  };
  for (auto& c : cases) {
    auto v = read_video_facts(c.json);
    // Even the empty object is a readable answer; a missing duration is no reason to reject it.
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(parse_formats(*v, "h264", "aac", false).audioSize, c.size) << c.json;
  }
}

// A field of the wrong type counts as absent and doesn't spoil the rest of the answer; only an
// answer that isn't a JSON object is refused as a whole.
TEST(Formats, ReaderTreatsUnexpectedTypesAsMissing) {
  const char* json = R"({
    "title": "Clip", "duration": 12,
    "formats": [
      {"format_id": "137", "vcodec": "avc1.640028", "acodec": "none", "width": 1920, "height": 1080.0, "fps": 30},
      {"format_id": "136", "vcodec": "avc1.4d401f", "acodec": "none", "width": "1280", "height": 720, "fps": "x",
       "filesize": -3, "filesize_approx": 1048576},
      {"format_id": 18, "vcodec": "avc1", "height": 360},
      "not an object",
      {"format_id": "140", "vcodec": "none", "acodec": "mp4a.40.2", "tbr": 129.5, "filesize_approx": 2097152}
    ]})";
  auto v = read_video_facts(json);
  ASSERT_TRUE(v);
  // The entry that is a plain string still takes a place in the list; it drops out later, when
  // parse_formats chooses.
  EXPECT_EQ(v->formats.size(), 5u);
  auto f = parse_formats(*v, "h264", "aac", false);
  EXPECT_EQ(f.title, "Clip");
  ASSERT_EQ(f.qualities.size(), 1u);  // 1080.0 is no unsigned integer; 18 has no text id
  // The width is the text "1280" and so counts as missing, which leaves the height alone to give
  // 720.
  EXPECT_EQ(f.qualities[0].height, 720u);
  EXPECT_EQ(f.qualities[0].fps, 0u);
  // The filesize of -3 is passed over for filesize_approx: 1048576 of video plus 2097152 of audio
  // make 3 MB.
  EXPECT_EQ(f.qualities[0].size, 3u << 20);
  // Bad input gives an empty result, not an exception.
  EXPECT_FALSE(read_video_facts("[1,2]"));
  EXPECT_FALSE(read_video_facts("not json"));
  // A live stream listed without video formats but with a duration.
  auto live = read_video_facts(R"({"title": "Live", "duration": 60, "formats": "none"})");
  ASSERT_TRUE(live);
  auto lf = parse_formats(*live, "h264", "aac", false);
  EXPECT_TRUE(lf.qualities.empty());
  // The estimate needs the duration alone: 60 * 24000 = 1440000.
  EXPECT_EQ(lf.audioSize, 1440000u);
}

// The variants are keyed by video codec, dash, audio codec. Each pair is chosen afresh from the
// same list, so both the picked video and the added audio size change with the key.
TEST(Formats, AnswerHasAllSixPairsAndFieldOrder) {
  auto v = read_video_facts(R"({"title": "T", "duration": 1, "formats": [
      {"format_id": "1", "vcodec": "avc1", "acodec": "none", "height": 720, "width": 1280, "fps": 30, "filesize": 10},
      {"format_id": "2", "vcodec": "vp9", "acodec": "none", "height": 720, "width": 1280, "fps": 30, "filesize": 20},
      {"format_id": "3", "vcodec": "none", "acodec": "opus", "abr": 50, "filesize": 1},
      {"format_id": "4", "vcodec": "none", "acodec": "mp4a.40.2", "abr": 40, "filesize": 2}]})");
  ASSERT_TRUE(v);
  auto f = formats_answer(*v, "vp9", "opus", false);
  ASSERT_EQ(f.variants.size(), 6u);
  EXPECT_EQ(f.qualities[0].codec, "VP9");
  EXPECT_EQ(f.variants["h264-aac"][0].codec, "H.264");
  // 10 bytes of H.264 plus 2 of AAC; the pair below takes 20 of VP9 plus 1 of Opus.
  EXPECT_EQ(f.variants["h264-aac"][0].size, 12u);
  EXPECT_EQ(f.variants["vp9-opus"][0].size, 21u);
  auto j = formats_json(f);
  std::vector<std::string> keys;
  for (auto& [k, _] : j.items()) keys.push_back(k);
  // The order of the keys is part of the answer's form, so formats_json needs a JSON type that
  // keeps insertion order; the default nlohmann::json would sort them by name.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "qualities", "variants", "audioSize"}));
  keys.clear();
  for (auto& [k, _] : j["qualities"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"height", "fps", "label", "size", "codec", "hdr"}));
}

// For VP9 the field after "vp09." decides: 02 and 03 make the family "vp9hdr", 00 makes "vp9", and
// both display as VP9. An unknown codec gives empty texts rather than an error.
TEST(Formats, CodecFamiliesAndRanks) {
  struct Case {
    const char* vcodec;
    const char* family;
    const char* display;
  } cases[] = {{"avc1.640028", "h264", "H.264"}, {"hev1.1", "h265", "H.265"}, {"hvc1.2", "h265", "H.265"},
               {"vp09.02.51", "vp9hdr", "VP9"}, {"vp09.03.5", "vp9hdr", "VP9"}, {"vp09.00.40", "vp9", "VP9"},
               {"vp9", "vp9", "VP9"}, {"av01.0.13M", "av1", "AV1"}, {"vp8.0", "vp8", "VP8"}, {"theora", "", ""}};
  for (auto& c : cases) {
    EXPECT_EQ(codec_family(c.vcodec), c.family) << c.vcodec;
    EXPECT_EQ(codec_display_name(c.vcodec), c.display) << c.vcodec;
  }
  // codec_rank takes a family name, not the raw codec text. The wished family gets 6.
  EXPECT_EQ(codec_rank("vp9", "vp9"), 6);
  EXPECT_EQ(codec_rank("av1", "vp9"), 1);
  EXPECT_EQ(codec_rank("vp9hdr", "av1"), 5);
  // An unknown wish falls back to an order led by H.264.
  EXPECT_EQ(codec_rank("h264", "anything"), 6);
  EXPECT_EQ(codec_rank("vp8", ""), 1);
  // No family ranks 0, below even VP8, which gets 1.
  EXPECT_EQ(codec_rank("", "h264"), 0);
}

}  // namespace
}  // namespace qm::downloads
