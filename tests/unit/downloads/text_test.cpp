// Command-line pieces, output templates, folder names and what yt-dlp prints.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "downloads/rules.h"
#include "fakes/temp_tree.h"

namespace qm::downloads {
namespace {

TEST(Templates, FormatSortAndCodecKeys) {
  // Without a choice the codecs are H.264 and AAC, written with "+", which reverses the order of
  // that sort field in yt-dlp. The last argument chooses between "hdr:sdr" and "hdr:12".
  EXPECT_EQ(format_sort(1080, codec_keys(std::nullopt, std::nullopt), false),
            "res:1080,fps,hdr:sdr,+vcodec:avc,+acodec:m4a");
  EXPECT_EQ(format_sort(2160, codec_keys("vp9", "opus"), true), "res:2160,fps,hdr:12,vcodec:vp9,acodec:opus");
  EXPECT_EQ(format_sort(720, codec_keys("av1", "aac"), false), "res:720,fps,hdr:sdr,vcodec:av01,+acodec:m4a");
  // The match minds case, so "VP9" and "Opus" count as unknown and give the defaults.
  auto k = codec_keys("VP9", "Opus");  // exact words only
  EXPECT_EQ(k.video, "h264");
  EXPECT_EQ(k.audio, "aac");
}

// The rows fit this reckoning: room is 204 less the folder's length, never below 0; channel is a
// fifth of the room, at least 12; title is half of what then remains, between 16 and 80. For 40:
// room 164, channel 32, title (164 - 32) / 2 = 66. For 150: room 54, channel 12, title 21. The
// title is halved because it appears twice, as folder and as file name.
TEST(Templates, Budgets) {
  struct Case {
    std::size_t length, room, channel, title;
  } cases[] = {{40, 164, 32, 66}, {150, 54, 12, 21}, {210, 0, 12, 16}, {0, 204, 40, 80}, {204, 0, 12, 16}};
  for (auto& c : cases) {
    auto b = template_budgets(c.length);
    EXPECT_EQ(b.room, c.room) << c.length;
    EXPECT_EQ(b.channel, c.channel) << c.length;
    EXPECT_EQ(b.title, c.title) << c.length;
  }
  // Budgets count UTF-16 units: "é" is one, an emoji two.
  EXPECT_EQ(utf16_length("/\xC3\xA9\xF0\x9F\x98\x80"), 4u);
}

TEST(Templates, NewDownloads) {
  struct Case {
    const char* name;
    std::string folder;
    std::uint64_t height;
    std::optional<std::string> channel;
    bool hdr, is_short;
    std::string file, picture;
  };
  // The leading slash counts, so the three folders are 40, 150 and 210 units long and meet the
  // first three rows of the budgets test: titles of 66, 21 and 16 bytes.
  std::string f40 = "/" + std::string(39, 'a');
  std::string f150 = "/" + std::string(149, 'b');
  std::string f210 = "/" + std::string(209, 'c');
  std::vector<Case> cases = {
      {"40 units, channel from yt-dlp", f40, 1080, std::nullopt, false, false,
       "%(channel,uploader|Other channels).32B/%(qm_live&Live|Videos)s/%(qm_name,title).66B/%(qm_name,title).66B "
       "[%(id)s] %(height)sp.%(ext)s",
       "thumbnail:%(channel,uploader|Other channels).32B/%(qm_live&Live|Videos)s/%(qm_name,title).66B/"
       "%(qm_name,title).66B [%(id)s].%(ext)s"},
      {"150 units, HDR, named channel", f150, 2160, "Chan", true, false,
       "Chan/%(qm_live&Live|Videos)s/%(qm_name,title).21B/%(qm_name,title).21B [%(id)s] %(height)sp%(qm_hdr& "
       "HDR|)s.%(ext)s",
       "thumbnail:Chan/%(qm_live&Live|Videos)s/%(qm_name,title).21B/%(qm_name,title).21B [%(id)s].%(ext)s"},
      {"210 units, audio, blank channel", f210, 0, "   ", true, false,
       "%(channel,uploader|Other channels).12B/%(qm_live&Live|Videos)s/%(qm_name,title).16B/%(qm_name,title).16B "
       "[%(id)s].%(ext)s",
       "thumbnail:%(channel,uploader|Other channels).12B/%(qm_live&Live|Videos)s/%(qm_name,title).16B/"
       "%(qm_name,title).16B [%(id)s].%(ext)s"},
      {"Short", f40, 720, "S", false, true,
       "S/Shorts/%(qm_name,title).66B/%(qm_name,title).66B [%(id)s] %(height)sp.%(ext)s",
       "thumbnail:S/Shorts/%(qm_name,title).66B/%(qm_name,title).66B [%(id)s].%(ext)s"},
  };
  for (auto& c : cases) {
    // Height 0 stands for audio and drops both the height and the HDR mark, even with hdr set. A
    // blank channel is treated like none. A Short goes to "Shorts" in place of the Live or Videos
    // choice. The picture's name carries no quality part.
    auto t = output_templates_for(c.folder, c.height, c.channel, c.hdr, c.is_short, std::nullopt);
    EXPECT_EQ(t.file, c.file) << c.name;
    EXPECT_EQ(t.picture, c.picture) << c.name;
  }
}

TEST(Templates, ChannelLiteralsNeverExpand) {
  // yt-dlp expands "~" and "$VAR" and reads "%": each must reach it as a literal.
  struct Case {
    const char* channel;
    const char* piece;
  } cases[] = {
      {"$HOME", "%(qm_lit|$)sHOME"},
      {"~", "%(qm_lit|~)s"},
      {"~root", "%(qm_lit|~)sroot"},
      {"${X}", "%(qm_lit|$)s{X}"},
      {"100% Music", "100%% Music"},
  };
  // "$" and "~" are given as the fallback text of the field qm_lit, so yt-dlp's own expansion does
  // not see them in the template. The percent sign is doubled instead.
  for (auto& c : cases) {
    auto t = output_templates_for("/d", 720, std::string(c.channel), false, false, std::nullopt);
    EXPECT_EQ(t.file.substr(0, t.file.find('/')), c.piece) << c.channel;
    EXPECT_EQ(t.picture.substr(0, t.picture.find('/')), std::string("thumbnail:") + c.piece) << c.channel;
  }
  EXPECT_EQ(escape_percent("5%/%"), "5%%/%%");
}

TEST(Templates, ExistingCopyDecidesThePlace) {
  // The number after the content is the file's time. The copy from 1000 is the oldest of all but
  // has another id, so it must not win; among the two with the right id, 2000 beats 3000.
  test::TempTree tree;
  tree.file("Chan/Videos/Title/Title [AbCdEfGhIjK] 720p.mp4", "x", 2000);
  tree.file("Other/Title [AbCdEfGhIjK] 1080p.mp4", "x", 3000);  // younger: not the oldest
  tree.file("Chan/Videos/Title/Else [ZZZZZZZZZZZ].mp4", "x", 1000);
  auto t = output_templates(tree.root(), "AbCdEfGhIjK", 1080, "Changed name", false, false);
  // The old folder and title are kept in spite of the changed channel name. Only the quality is
  // filled in anew, as the new copy may have another height.
  EXPECT_EQ(t.file, "Chan/Videos/Title/Title [AbCdEfGhIjK] %(height)sp.%(ext)s");
  EXPECT_EQ(t.picture, "thumbnail:Chan/Videos/Title/Title [AbCdEfGhIjK].%(ext)s");
  // An audio copy beside it gets no quality part; a copy directly in the folder has no place.
  test::TempTree flat;
  flat.file("100% $x [AbCdEfGhIjK] 720p.mp4", "x");
  auto a = output_templates(flat.root(), "AbCdEfGhIjK", 0, std::nullopt, false, false);
  EXPECT_EQ(a.file, "100%% %(qm_lit|$)sx [AbCdEfGhIjK].%(ext)s");
  EXPECT_EQ(a.picture, "thumbnail:100%% %(qm_lit|$)sx [AbCdEfGhIjK].%(ext)s");
  // Another place with "~" and "%" in its folder names.
  test::TempTree odd;
  odd.file("~me/50%/T [AbCdEfGhIjK] 720p.mp4", "x");
  // Text taken from existing folders gets the same escaping as a channel name, since it becomes
  // part of a template too.
  auto o = output_templates(odd.root(), "AbCdEfGhIjK", 720, std::nullopt, true, false);
  EXPECT_EQ(o.file, "%(qm_lit|~)sme/50%%/T [AbCdEfGhIjK] %(height)sp%(qm_hdr& HDR|)s.%(ext)s");
}

TEST(Names, ChannelFolderName) {
  // Characters that Windows forbids become look-alikes, so the name stays readable. Device names
  // get an underscore, also when only the part before the dot matches, as in "con.tv". The last
  // row shows the order: the cut to 12 bytes leaves "abcdefghijk." and the dot goes after that.
  struct Case {
    std::string name;
    std::size_t budget;
    std::string folder;
  } cases[] = {
      {"AC/DC: Live?", 40, "AC\xE2\xA7\xB8" "DC\xEF\xBC\x9A Live\xEF\xBC\x9F"},
      {"con.tv", 40, "con.tv_"},
      {"Music. ", 40, "Music"},
      {" . . ", 40, "Other channels"},
      {"", 40, "Other channels"},
      {"a\tb\n\x01 c  d", 40, "a b c d"},
      {"back\\slash <x> \"q\" *|", 40, "back\xE2\xA7\xB9slash \xEF\xBC\x9Cx\xEF\xBC\x9E \xEF\xBC\x82q\xEF\xBC\x82 \xEF\xBC\x8A\xEF\xBD\x9C"},
      {"lpt1", 40, "lpt1_"},
      {"COM9.x", 40, "COM9.x_"},
      {"COMA", 40, "COMA"},
      {"Nul", 40, "Nul_"},
      // Cut to 12 bytes, never inside a character: "é" is two bytes.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 13, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"abcdefghijk. mn", 12, "abcdefghijk"},
  };
  for (auto& c : cases) EXPECT_EQ(channel_folder_name(c.name, c.budget), c.folder) << c.name;
}

TEST(Names, TitleFolderName) {
  EXPECT_EQ(title_folder_name(std::string(100, 'x')), std::string(80, 'x'));
  EXPECT_EQ(title_folder_name(". . ."), "Video");
  EXPECT_EQ(title_folder_name("Ends. "), "Ends");
  std::string wide;
  // 30 signs make 90 bytes; within the limit of 80 fit 26 whole ones, 78 bytes.
  for (int i = 0; i < 30; ++i) wide += "\xE2\x82\xAC";  // 3 bytes each
  EXPECT_EQ(title_folder_name(wide).size(), 78u);
}

TEST(Progress, Lines) {
  // The first six bars split the fields and the rest is the file name, so bars inside a name
  // survive. When the fifth field has no number the sixth serves as total, as with "NA|99.5".
  // Negative, infinite and unreadable sizes count as unknown, but 0 is a value. Fields that are
  // absent read as empty.
  struct Case {
    const char* rest;
    double percent;
    const char* speed;
    const char* eta;
    std::optional<double> done, total;
    const char* file;
  } cases[] = {
      {"  5.0%|  1.00MiB/s|00:03|1048576|20971520|NA|\"a/b.f137.mp4\"", 5.0, "1.00MiB/s", "00:03", 1048576,
       20971520, "a/b.f137.mp4"},
      {"100.0%| Unknown B/s|NA|10|NA|99.5|\"x.mp4\"", 100.0, "Unknown B/s", "", 10, 99.5, "x.mp4"},
      {"NA|NA|NA|NA|NA|NA|NA", 0, "", "", std::nullopt, std::nullopt, "NA"},
      {" 12.5%%|1|2|-5|inf|abc|\"pipe | in | name.mp4\"", 12.5, "1", "2", std::nullopt, std::nullopt,
       "pipe | in | name.mp4"},
      {"x|y", 0, "y", "", std::nullopt, std::nullopt, ""},
      {"50%|s|e|0|0|0|plain|rest", 50, "s", "e", 0, 0, "plain|rest"},
  };
  for (auto& c : cases) {
    auto p = parse_progress_line(c.rest);
    EXPECT_DOUBLE_EQ(p.percent, c.percent) << c.rest;
    EXPECT_EQ(p.speed, c.speed) << c.rest;
    EXPECT_EQ(p.eta, c.eta) << c.rest;
    EXPECT_EQ(p.done, c.done) << c.rest;
    EXPECT_EQ(p.total, c.total) << c.rest;
    EXPECT_EQ(p.file, c.file) << c.rest;
  }
}

TEST(Progress, JsonTextOrRaw) {
  // A JSON string is decoded and null becomes empty; text that does not parse, like an open quote,
  // comes back trimmed but otherwise as it was.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"  ", ""}, {"\"a\\\"b\"", "a\"b"}, {"null", ""}, {" plain ", "plain"},
               {"\"unterminated", "\"unterminated"}, {"\"\\u00e9\"", "\xC3\xA9"}, {"NA", "NA"}};
  for (auto& c : cases) EXPECT_EQ(json_text_or_raw(c.in), c.out) << c.in;
}

TEST(Progress, FinalPathOfPart) {
  // Only ".f" plus digits directly before the extension is a part mark. ".f4 b", ".fx" and a bare
  // ".f" belong to the title and stay. The extension is then replaced, so "f251.webm" leads to the
  // same finished mp4 as "f137.mp4".
  struct Case {
    const char* part;
    const char* ext;
    const char* finished;
  } cases[] = {
      {"/d/Title [AbCdEfGhIjK] 1080p.f137.mp4", "mp4", "/d/Title [AbCdEfGhIjK] 1080p.mp4"},
      {"/d/Title [AbCdEfGhIjK] 1080p.f251.webm", "mp4", "/d/Title [AbCdEfGhIjK] 1080p.mp4"},
      {"/d/Title [AbCdEfGhIjK].webm", "mp3", "/d/Title [AbCdEfGhIjK].mp3"},
      {"/d/A.f4 b.mp4", "mp4", "/d/A.f4 b.mp4"},
      {"/d/A.fx.mp4", "mp4", "/d/A.fx.mp4"},
      {"/d/A.f.mp4", "mp4", "/d/A.f.mp4"},
      {"rel/A.f1.m4a", "mp4", "rel/A.mp4"},
  };
  for (auto& c : cases) EXPECT_EQ(final_path_of_part(c.part, c.ext).string(), c.finished) << c.part;
  EXPECT_EQ(half_made_path("/d/T [AbCdEfGhIjK] 1080p.mp4", "mp4").string(), "/d/T [AbCdEfGhIjK] 1080p.temp.mp4");
}

TEST(Progress, ErrorText) {
  // The last ERROR line wins, even when other lines follow it and even when it is empty. Without
  // one the last line that is not blank is used, and the fixed sentence only when there is none.
  struct Case {
    const char* err;
    const char* text;
  } cases[] = {
      {"WARNING: x\nERROR: [youtube] AbCdEfGhIjK: Private video\r\nWARNING: later\n",
       "[youtube] AbCdEfGhIjK: Private video"},
      {"ERROR: first\nERROR:  second  \n", "second"},
      {"", "The downloader stopped unexpectedly."},
      {"\n  \r\n", "The downloader stopped unexpectedly."},
      {"something odd\n\n", "something odd"},
      {"ERROR: x\nlast words  ", "x"},
      {"last words\nERROR:", ""},
  };
  for (auto& c : cases) EXPECT_EQ(downloader_error_text(c.err), c.text) << c.err;
}

TEST(Progress, TrackerPartsKeepAndFinalStep) {
  std::set<std::string> existing = {"/r/C/V/T/T [AbCdEfGhIjK] 1080p.mp4"};
  // The first argument makes this a download of two parts, picture and sound. The callback stands
  // in for the disk, so no real files are needed.
  ProgressTracker t(true, "/r", [&](const fs::path& p) { return existing.count(p.string()) > 0; });
  auto line = [](double pct, const char* file, const char* total = "1000") {
    return "QMP " + std::to_string(pct) + "%|1MiB/s|00:01|10|" + total + "|NA|\"" + file + "\"";
  };
  auto s = t.feed(line(30, "./C/V/T/T [AbCdEfGhIjK] 1080p.f137.mp4"));
  EXPECT_TRUE(s.progress);
  EXPECT_EQ(s.part, 1u);
  EXPECT_EQ(t.feed(line(15, "C/V/T/T [AbCdEfGhIjK] 1080p.f137.mp4", "3000")).part, 1u);  // a drop of 15: no switch
  EXPECT_EQ(t.feed(line(99.5, "C/V/T/T [AbCdEfGhIjK] 1080p.f137.mp4")).part, 1u);
  // The fall from 99.5 to 0.8 marks the start of the second part, while the earlier fall from 30
  // to 15 did not.
  auto second = t.feed(line(0.8, "C/V/T/T [AbCdEfGhIjK] 1080p.f140.m4a", "500"));
  EXPECT_EQ(second.part, 2u);
  EXPECT_FALSE(second.final_step);
  EXPECT_EQ(t.part_list().size(), 2u);
  EXPECT_EQ(t.part_list()[0].size, 3000);  // the largest total seen
  EXPECT_EQ(t.folder(), "/r/C/V/T");
  EXPECT_EQ(t.stems(), std::vector<std::string>{"T [AbCdEfGhIjK] 1080p"});
  // The finished file was already there when the download began naming it, so it is listed to be
  // kept and not taken for a leftover.
  EXPECT_EQ(t.keep(), std::vector<std::string>{"/r/C/V/T/T [AbCdEfGhIjK] 1080p.mp4"});
  auto last = t.feed(line(100, "C/V/T/T [AbCdEfGhIjK] 1080p.f140.m4a", "500"));
  EXPECT_TRUE(last.final_step);
  EXPECT_FALSE(t.feed(line(100, "C/V/T/T [AbCdEfGhIjK] 1080p.f140.m4a", "500")).final_step);  // once
  // Each part counts with its largest total: 3000 for the first and 500 for the second.
  EXPECT_EQ(t.expected_size(), 3500);
  EXPECT_EQ(t.finished_file().string(), "/r/C/V/T/T [AbCdEfGhIjK] 1080p.mp4");
  t.feed("QMF \"./C/V/T/T [AbCdEfGhIjK] 1080p.mp4\"");
  EXPECT_EQ(t.finished_path(), "/r/C/V/T/T [AbCdEfGhIjK] 1080p.mp4");
  auto partial = t.partial_json();
  // The keys are compared as a list, so their order in the JSON is checked as well.
  std::vector<std::string> keys;
  for (auto& [k, _] : partial.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "folder", "stems", "keep"}));
}

TEST(Progress, TrackerWithoutFinalStep) {
  // A sound download that never reaches 99.9 % in its only part, and marker lines of other kinds.
  ProgressTracker t(false, "/r", [](const fs::path&) { return false; });
  EXPECT_EQ(t.parts(), 1u);
  t.feed("QMD 600");
  EXPECT_DOUBLE_EQ(t.duration(), 600);
  // Just under the 99.9 percent that starts the final step.
  EXPECT_FALSE(t.feed("QMP 99.8%|a|b|1|2|3|\"x [AbCdEfGhIjK].webm\"").final_step);
  EXPECT_FALSE(t.feed("QMP 0.1%|a|b|1|2|3|\"x [AbCdEfGhIjK].webm\"").part != 1u);  // one part: no switch
  EXPECT_FALSE(t.final_started());
  EXPECT_FALSE(t.feed("QM").progress);
  EXPECT_FALSE(t.feed("[download] 5%").progress);
  // A duration that does not read sets the earlier 600 back to 0, and the expected size below is 0
  // with it.
  t.feed("QMD NA");
  EXPECT_DOUBLE_EQ(t.duration(), 0);
  t.feed("QMF null");
  EXPECT_FALSE(t.finished_path());
  EXPECT_DOUBLE_EQ(t.expected_size(), 0);
  ProgressTracker a(false, "/r", nullptr);
  a.feed("QMD 600");
  a.feed("QMP 100%|a|b|1|2|3|\"x [AbCdEfGhIjK].webm\"");
  EXPECT_TRUE(a.final_started());
  // For sound the size is reckoned from the duration: 600 seconds at 24000 bytes each make
  // 14400000. The total of 2 in the progress line does not count. Half of that size is 50 percent.
  EXPECT_DOUBLE_EQ(a.expected_size(), 14400000);
  EXPECT_EQ(stage_percent(7200000, a.expected_size()), 50);
  // The percentage stops at 99, however far the file outgrows the estimate; without an expected
  // size there is none at all.
  EXPECT_EQ(stage_percent(99e9, 10), 99);
  EXPECT_EQ(stage_percent(5, 0), std::nullopt);
}

TEST(Captions, Codes) {
  // The facts are subtitles, automatic captions and the video's language. Chat replays are
  // dropped. Of the automatic ones a single code is added, the first that ends in "-orig"; "orig"
  // alone does not count. Without such a code the video's own language is taken, provided it is in
  // the list.
  struct Case {
    CaptionFacts facts;
    std::vector<std::string> codes;
  } cases[] = {
      {{{"en", "live_chat"}, {"de", "fr-orig"}, std::nullopt}, {"en", "fr-orig"}},
      {{{}, {"de", "fr"}, "fr"}, {"fr"}},
      {{{}, {"de"}, "fr"}, {}},
      {{{"live_chat_replay"}, {"orig", "de-orig", "en-orig"}, "en"}, {"de-orig"}},
  };
  for (auto& c : cases) EXPECT_EQ(caption_codes(c.facts), c.codes);
  auto f = read_caption_facts(R"({"subtitles": {"zz": [], "en": []}, "automatic_captions": {"a-orig": {}},
                                  "language": "en"})");
  ASSERT_TRUE(f);
  // The order matters because the codes come out in it. "zz" counts although its list is empty.
  EXPECT_EQ(f->subtitles, (std::vector<std::string>{"zz", "en"}));  // file order, not sorted
  EXPECT_EQ(caption_codes(*f), (std::vector<std::string>{"zz", "en", "a-orig"}));
  EXPECT_FALSE(read_caption_facts("{broken"));
}

TEST(Tools, JsRuntimeOnPath) {
  std::set<std::string> files = {"/opt/n/node", "/opt/d/deno", "/only/node"};
  auto is_file = [&](const fs::path& p) { return files.count(p.string()) > 0; };
  // deno wins over node even though node's folder comes earlier in the path. Empty entries and a
  // null path simply find nothing.
  EXPECT_EQ(js_runtime_in_path("/usr/bin:/opt/n:/opt/d", is_file), "deno");
  EXPECT_EQ(js_runtime_in_path("/only", is_file), "node");
  EXPECT_EQ(js_runtime_in_path("/usr/bin::/x", is_file), std::nullopt);
  EXPECT_EQ(js_runtime_in_path(nullptr, is_file), std::nullopt);
  EXPECT_EQ(js_runtime_in_path("/opt;/only", is_file), std::nullopt);  // ";" is no separator here
  // The option has to stand as a whole word, neither the start of a longer option nor the end of
  // another.
  EXPECT_TRUE(help_lists_option("  --js-runtimes RUNTIMES  Use...\n", "--js-runtimes"));
  EXPECT_FALSE(help_lists_option("  --js-runtimes-x\n", "--js-runtimes"));
  EXPECT_FALSE(help_lists_option("  --no-js-runtimes\n", "--js-runtimes"));
}

TEST(Tools, UpdateAfterSevenDays) {
  using namespace std::chrono;
  system_clock::time_point t0{seconds(1700000000)};
  // Seven days are 604800 seconds; exactly that age is not yet due, one second more is.
  EXPECT_FALSE(update_due(t0, t0 + seconds(604800)));
  EXPECT_TRUE(update_due(t0, t0 + seconds(604801)));
  EXPECT_FALSE(update_due(t0, t0 - seconds(1000000)));  // a file from the future
}

TEST(Tools, ContentLengthChecksumsAndEntries) {
  // Anything that does not read as a whole number gives 0, and so does the first value too large
  // for 64 bits.
  struct Case {
    const char* text;
    std::uint64_t total;
  } cases[] = {{"123", 123}, {"+7", 7}, {" 42 ", 42}, {"", 0}, {"-1", 0}, {"1e3", 0}, {"+", 0},
               {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 0}};
  for (auto& c : cases) EXPECT_EQ(parse_content_length(c.text), c.total) << c.text;
  std::string h1(64, 'A'), h2(64, 'b');
  // Covers both common forms, two spaces or a space and "*" before the name, plus a Windows line
  // end. The sum is returned in lowercase. A line whose sum is not a proper one is no match, and
  // names must be equal, so "yt-dlp" does not find "yt-dlp_linux".
  std::string sums = h1 + "  yt-dlp_linux\n" + h2 + " *ffmpeg.tar.xz\r\nbad  yt-dlp\n";
  EXPECT_EQ(checksum_for(sums, "yt-dlp_linux"), std::string(64, 'a'));
  EXPECT_EQ(checksum_for(sums, "ffmpeg.tar.xz"), h2);
  EXPECT_EQ(checksum_for(sums, "yt-dlp"), std::nullopt);
  // ".." is refused as a whole path step, wherever it stands, but is allowed inside a name such as
  // "b..c".
  for (const char* ok : {"a/bin/ffmpeg", "./x", "a/b..c"}) EXPECT_TRUE(safe_entry_name(ok)) << ok;
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/.."}) EXPECT_FALSE(safe_entry_name(bad)) << bad;
}

TEST(Cleanup, InsideRoot) {
  // Dots are resolved in the text first: "/r/a/../../r/b" becomes "/r/b" and is inside. Whole
  // steps are compared, so "/ra" is not in "/r". The root counts as inside itself, and relative
  // paths are refused on either side.
  struct Case {
    const char* root;
    const char* folder;
    bool inside;
  } cases[] = {{"/r", "/r/a/b", true}, {"/r", "/r", true}, {"/r/", "/r/a", true}, {"/r", "/ra", false},
               {"/r", "/r/../x", false}, {"/r", "/r/a/../../r/b", true}, {"r", "r/a", false},
               {"/r", "a", false}, {"/r/a", "/r", false}};
  for (auto& c : cases) EXPECT_EQ(inside_root(c.root, c.folder), c.inside) << c.root << " " << c.folder;
  EXPECT_TRUE(usable_stem("T [x]"));
  EXPECT_FALSE(usable_stem(""));
  EXPECT_FALSE(usable_stem("../T"));
}

}  // namespace
}  // namespace qm::downloads
