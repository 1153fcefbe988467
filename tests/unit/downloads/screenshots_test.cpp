/*
 * Follows a screenshot from its title, time and request headers to a finished file, whether the
 * picture arrives as bytes or is grabbed from a downloaded video by ffmpeg. The first tests check
 * the text steps alone; the ShotFolder tests then save pictures into a temporary folder and look
 * at the names that result. Grabs builds on ShotFolder: its clips are encoded once for the suite,
 * while its tools folder of logging wrapper scripts is made anew for each test, so a test can
 * replace ffmpeg or take it away. Failures surface as CommandError, and the tests compare their
 * exact messages.
 */
#include "downloads/screenshots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "fakes/temp_tree.h"
#include "platform/known_folders.h"
#include "trash_home.h"

namespace qm::downloads {
namespace {

TEST(Screenshots, TitlesAndTimes) {
  // Characters that file names cannot carry and control characters become spaces, runs of spaces
  // shrink to one, and spaces and dots at the end go. Leading dots stay, which is harmless once
  // the slashes are gone. When nothing is left, the name is "Screenshot".
  struct Title {
    std::string in, out;
  } titles[] = {
      {"Who? What: Why / How", "Who What Why How"},
      {"  a\tb\nc  ", "a b c"},
      {"x\x7f" "y", "x y"},
      {"x\xc2\x85y\xc2\x9fz", "x y z"},  // C1 controls and NEL
      {"a\xe3\x80\x80" "b", "a b"},       // ideographic space
      {"<>:\"/\\|?*", "Screenshot"},
      {"", "Screenshot"},
      {". . ...", "Screenshot"},
      {"Ends here...", "Ends here"},
      {"../../etc/passwd", ".. .. etc passwd"},
      {"Episode %d", "Episode %d"},
      {std::string(200, 'a'), std::string(120, 'a')},
      {std::string(119, 'a') + " b", std::string(119, 'a')},  // cut to 120, then the space goes
  };
  for (auto& t : titles) EXPECT_EQ(screenshot_title(t.in), t.out) << t.in;
  // 120 characters, not bytes.
  std::string e;
  // "é" takes two bytes, so 130 of them cut to 120 characters leave 240 bytes.
  for (int i = 0; i < 130; ++i) e += "\xc3\xa9";
  EXPECT_EQ(screenshot_title(e).size(), 240u);

  // Seconds are cut, not rounded: 59.99 stays 0m59s. Hours show only from 3600 on. Negative times
  // and NaN count as 0, and huge ones stop at 1e15 seconds, which is 277777777777 hours, 46
  // minutes and 40 seconds.
  struct Time {
    double at;
    std::string out;
  } times[] = {
      {3725.9, "1h02m05s"}, {59.99, "0m59s"}, {-3, "0m00s"},       {7, "0m07s"},
      {750, "12m30s"},      {3600, "1h00m00s"}, {std::nan(""), "0m00s"}, {1e300, "277777777777h46m40s"},
  };
  for (auto& t : times) EXPECT_EQ(screenshot_time(t.at), t.out) << t.at;
}

TEST(Screenshots, HeadersArePercentDecoded) {
  // An escape that is cut short or not hex stays as written. Decoding happens once, so "%25d" ends
  // as "%d". A byte that is not valid UTF-8, like FF, becomes the replacement character.
  struct Row {
    std::string in, out;
  } rows[] = {
      {"Caf%C3%A9", "Café"},         {"%zz", "%zz"},           {"100%", "100%"},
      {"%4", "%4"},                  {"%41%42", "AB"},          {"%FF", "\xef\xbf\xbd"},
      {"a%2Fb", "a/b"},              {"%25d", "%d"},
  };
  for (auto& r : rows) EXPECT_EQ(percent_decode(r.in), r.out) << r.in;
  // Raw UTF-8 in a header gives an empty value, the same as a header that is absent; other
  // characters have to arrive percent-encoded. Blanks round a value are left for the caller to
  // deal with.
  std::map<std::string, std::string> h{{"x-title", "Caf%C3%A9"}, {"x-folder", "caf\xc3\xa9"}, {"x-at", "\t7.5 "}};
  EXPECT_EQ(screenshot_header(h, "x-title"), "Café");
  EXPECT_EQ(screenshot_header(h, "x-folder"), "");  // not plain ASCII
  EXPECT_EQ(screenshot_header(h, "x-at"), "\t7.5 ");
  EXPECT_EQ(screenshot_header(h, "x-none"), "");
}

class ShotFolder : public ::testing::Test {
 protected:
  void SetUp() override { test::trash_home(); }
  // The title goes in as given, so a test that needs escapes writes them itself.
  std::map<std::string, std::string> headers(const std::string& title, const std::string& at) {
    return {{"x-title", title}, {"x-at", at}, {"x-folder", t.root().string()}};
  }
  test::TempTree t;
  // The PNG signature followed by filler. That this saves shows the picture is judged by its first
  // bytes and not decoded.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x');
};

TEST_F(ShotFolder, NamesCountUpAndNeverReplaceAFile) {
  // 7.9 and 7 both read as 0m07s, so the second save meets the first one's name and has to count
  // up.
  auto first = save_screenshot(png, headers("Sunset%20Walk", "7.9"));
  EXPECT_EQ(first, (t.root() / "Sunset Walk (0m07s).png").string());
  auto second = save_screenshot(png, headers("Sunset%20Walk", "7"));
  EXPECT_EQ(second, (t.root() / "Sunset Walk (0m07s) (2).png").string());
  // A folder of the next name counts as taken too.
  fs::create_directory(t.root() / "Sunset Walk (0m07s) (3).png");
  EXPECT_EQ(save_screenshot(png, headers("Sunset Walk", "7")), (t.root() / "Sunset Walk (0m07s) (4).png").string());
  std::ifstream in(first, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, png);
  // "%d" is written as it stands.
  EXPECT_EQ(save_screenshot(png, headers("Episode%20%25d", "1")), (t.root() / "Episode %d (0m01s).png").string());
  // Outside text never leaves the folder.
  auto p = fs::path(save_screenshot(png, headers("..%2F..%2Fescape", "1")));
  // The escapes turn into real slashes before the title is cleaned, and the cleaning then makes
  // them spaces, so no path separator reaches the name.
  EXPECT_EQ(p.parent_path(), t.root());
  EXPECT_EQ(p.filename(), ".. .. escape (0m01s).png");
  // A time that does not read is 0.
  EXPECT_EQ(fs::path(save_screenshot(png, headers("T", "soon"))).filename(), "T (0m00s).png");
}

TEST_F(ShotFolder, LongTitlesAreCutToFitOneName) {
  std::string wide;
  // 120 characters pass the title's own limit untouched, so only the limit on bytes can shorten
  // this one.
  for (int i = 0; i < 120; ++i) wide += "\xe6\x97\xa5";  // 360 bytes
  std::string enc;
  // The unsigned type matters: a negative char would be widened and print as more than two hex
  // digits. "%E6" and its end mark fill the four bytes of b exactly.
  for (unsigned char c : wide) {
    char b[4];
    std::snprintf(b, sizeof b, "%%%02X", c);
    enc += b;
  }
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto p = fs::path(save_screenshot(png, headers(enc, "3725")));
    std::string name = p.filename().string();
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_EQ(name.find("\xef\xbf\xbd"), std::string::npos) << "cut inside a character";
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);
  // Of 255 bytes, 11 are kept for the longest counter, " (99999999)", and 15 go to "
  // (1h02m05s).png". That leaves 229, and whole characters of three bytes fill 228 of them.
  EXPECT_TRUE(names.count(wide.substr(0, 228) + " (1h02m05s).png")) << *names.begin();
  // Room is kept for the longest counter.
  std::string why;
  auto r = reserve_screenshot_name(t.root(), wide, 0, "avif", &why);
  ASSERT_TRUE(r);
  // Here " (0m00s).avif" takes 13 bytes, so 231 remain for the title, exactly 77 characters. The
  // name is 244 bytes long, and 255 with the counter.
  EXPECT_EQ(r->filename().string().size() + std::string(" (99999999)").size(), 255u);
}

TEST_F(ShotFolder, BadPicturesAndFoldersAreRefused) {
  // Turns the outcome into text: the error's message, or "saved" when nothing was thrown.
  auto fails = [&](const std::string& body, std::map<std::string, std::string> h) {
    try {
      save_screenshot(body, h);
    } catch (const CommandError& e) {
      return e.message();
    }
    return std::string("saved");
  };
  // Another picture format, a signature cut short and an empty body all get the same answer.
  EXPECT_EQ(fails("\xff\xd8\xff\xe0 JFIF", headers("x", "1")), "The picture didn't come through.");
  EXPECT_EQ(fails("\x89PN", headers("x", "1")), "The picture didn't come through.");
  EXPECT_EQ(fails("", headers("x", "1")), "The picture didn't come through.");
  t.file("plain", "x");
  auto h = headers("x", "1");
  // A folder below a plain file cannot be made, and the system's own reason ends up in the
  // message.
  h["x-folder"] = (t.root() / "plain" / "sub").string();
  EXPECT_EQ(fails(png, h), "Couldn't make the screenshot folder: Not a directory");
  // No folder given: the default one in Pictures, made on first use.
  auto def = default_screenshot_folder();
  EXPECT_EQ(def, *platform::pictures_dir() / "Quillmoor");
  // A folder of blanks counts as none given.
  h["x-folder"] = "  ";
  EXPECT_EQ(fs::path(save_screenshot(png, h)).parent_path(), def);
  try {
    open_screenshot_folder((t.root() / "unplugged").string());
    ADD_FAILURE() << "opened";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message(), "The screenshot folder isn't there. If it's on a drive, plug it in, or pick another in Settings.");
  }
}

void ff(const std::string& args) {
  std::string cmd = "/usr/bin/ffmpeg -hide_banner -loglevel error -y " + args + " </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Returns the values as one comma-separated line without the trailing commas and newlines ffprobe
// may add, or an empty string when it could not be started or printed nothing.
std::string probe(const fs::path& file, const std::string& entries) {
  // A picture's name is not a pattern ("%d" in titles).
  std::string as_picture = file.extension() == ".png" ? "-pattern_type none -f image2 " : "";
  std::string cmd = "/usr/bin/ffprobe -v error " + as_picture + "-select_streams v:0 -show_entries " + entries +
                    " -of csv=p=0 '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// Frame grabs with Debian's ffmpeg, through a tools folder of links or wrappers.
class Grabs : public ShotFolder {
 protected:
  // Runs before the first SetUp, so it must call trash_home() itself. The three clips differ in
  // their transfer tag: none set, PQ (smpte2084) and HLG (arib-std-b67).
  static void SetUpTestSuite() {
    test::trash_home();
    media = new test::TempTree();
    ff("-f lavfi -i testsrc2=size=320x180:rate=30:duration=4 -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p '" +
       media->path("sdr.mp4").string() + "'");
    ff("-f lavfi -i testsrc2=size=320x180:rate=30:duration=4 -c:v libx264 -preset ultrafast -g 60 "
       "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc '" +
       media->path("hdr10.mkv").string() + "'");
    ff("-f lavfi -i testsrc2=size=320x180:rate=30:duration=4 -c:v libx264 -preset ultrafast -g 60 "
       "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc '" +
       media->path("hlg.mp4").string() + "'");
  }
  static void TearDownTestSuite() {
    delete media;
    media = nullptr;
  }
  // The base SetUp comes first, before the tools folder is looked up, and log must be set before
  // tool(), which writes its path into each script.
  void SetUp() override {
    ShotFolder::SetUp();
    tools = tools_folder();
    fs::remove_all(tools);
    fs::create_directories(tools);
    log = t.path("ffmpeg.log");
    tool("ffprobe", "exec /usr/bin/ffprobe \"$@\"");
    tool("ffmpeg", "exec /usr/bin/ffmpeg \"$@\"");
  }
  void TearDown() override { fs::remove_all(tools); }
  // A wrapper that logs its arguments and runs body.
  void tool(const std::string& name, const std::string& body) {
    auto p = tools / name;
    std::ofstream(p) << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
  }
  std::string shot(const std::string& file, bool hdr, double at = 1.5) {
    return screenshot_from_file(media->path(file).string(), at, "Clip: %d", t.root().string(), hdr);
  }
  // The wrappers' log is not counted, so the number is that of pictures left behind.
  std::size_t files() {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(t.root())) n += e.path().extension() != ".log";
    return n;
  }
  static test::TempTree* media;
  fs::path tools, log;
};
test::TempTree* Grabs::media = nullptr;

TEST_F(Grabs, HdrKeepsItsHdrAsAvifOrIsToneMapped) {
  auto avif = shot("hdr10.mkv", true);
  EXPECT_EQ(fs::path(avif).filename(), "Clip %d (0m01s).avif");
  EXPECT_EQ(probe(avif, "stream=codec_name,color_transfer"), "av1,smpte2084");
  auto hlg = shot("hlg.mp4", true);
  EXPECT_EQ(probe(hlg, "stream=codec_name,color_transfer"), "av1,arib-std-b67");
  auto mapped = shot("hdr10.mkv", false);
  EXPECT_EQ(fs::path(mapped).filename(), "Clip %d (0m01s).png");
  EXPECT_EQ(probe(mapped, "stream=codec_name,width,height"), "png,320,180");
  // Asking for HDR changes nothing for an SDR clip. It gets a PNG, and as the tone-mapped PNG
  // already holds the plain name, this one takes "(2)".
  auto sdr = shot("sdr.mp4", true);
  EXPECT_EQ(fs::path(sdr).filename(), "Clip %d (0m01s) (2).png");
  EXPECT_EQ(probe(sdr, "stream=codec_name"), "png");
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // The seek stands before the input, with the time in thousandths, and "file:" keeps ffmpeg from
  // reading a colon in the path as a protocol.
  EXPECT_NE(all.find("-ss 1.500 -i file:" + media->path("sdr.mp4").string()), std::string::npos) << all;
  EXPECT_NE(all.find("tonemap=hable"), std::string::npos);
  EXPECT_EQ(files(), 4u);
}

TEST_F(Grabs, WithoutTheAv1EncoderOrZscaleTheFallbacksServe) {
  // An ffmpeg that refuses libaom-av1 and zscale, as a build without them would.
  tool("ffmpeg", "case \"$*\" in *libaom-av1*|*zscale*) exit 1;; esac\nexec /usr/bin/ffmpeg \"$@\"");
  auto p = shot("hdr10.mkv", true);
  EXPECT_EQ(fs::path(p).filename(), "Clip %d (0m01s).png");
  EXPECT_EQ(probe(p, "stream=codec_name"), "png");
  EXPECT_EQ(files(), 1u);  // the AVIF's reserved name is gone again
}

TEST_F(Grabs, FailuresLeaveNoFile) {
  fs::remove(tools / "ffmpeg");
  auto fails = [&](const std::string& path, bool hdr) {
    try {
      screenshot_from_file(path, 1, "x", t.root().string(), hdr);
    } catch (const CommandError& e) {
      return e.message();
    }
    return std::string("saved");
  };
  EXPECT_EQ(fails(media->path("hdr10.mkv").string(), true), "Couldn't take a screenshot from the file.");
  EXPECT_EQ(fails(media->path("sdr.mp4").string(), false), "Couldn't take a screenshot from the file.");
  // Counted before song.mp3 is added, which files() would include.
  EXPECT_EQ(files(), 0u);
  t.file("song.mp3", "x");
  // A file of the wrong kind, a missing one and a folder are all answered alike.
  for (auto path : {t.path("song.mp3"), t.path("gone.mp4"), t.root()})
    EXPECT_EQ(fails(path.string(), false), "The downloaded file has gone.");
}

TEST(ScreenshotCommands, SaveTakesTheCallsBody) {
  Dispatcher d;
  register_screenshot_commands(d);
  EXPECT_TRUE(d.takes_body("save_screenshot"));
  EXPECT_FALSE(d.takes_body("screenshot_from_file"));
  EXPECT_FALSE(d.takes_body("screenshot_folder"));
}

}  // namespace
}  // namespace qm::downloads
