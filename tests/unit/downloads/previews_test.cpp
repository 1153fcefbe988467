// Preview sheets: the showinfo reading, the cache file, the cache key, and
// sheets made by Debian's ffmpeg from clips the test makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "downloads/media_server.h"
#include "downloads/previews.h"
#include "fakes/temp_tree.h"
#include "platform/files.h"
#include "trash_home.h"

namespace qm::downloads {
namespace {

TEST(Previews, ShowinfoTimesAndCellSize) {
  // The prefix ends at "pts_time:", so each case only has to append the number and whatever
  // follows it.
  const std::string line = "[Parsed_showinfo_1 @ 0x55] n:   0 pts:      0 pts_time:";
  // Expected values worked through: 1.5, 3.5005 and 5.49949 lose the smallest, 1.5, which leaves
  // 0, 2.0005 and 3.99949, rounded to 0, 2.001 and 3.999. A negative start works the same way:
  // -0.5 and 1.5 become 0 and 2.
  struct Case {
    std::string log;
    std::vector<double> times;
    std::pair<std::uint32_t, std::uint32_t> size;
  } cases[] = {
      {"", {}, {192, 108}},
      // Times start at 0 from the smallest and keep thousandths, rounded half away from zero.
      {line + "1.5 pos: 48 s:192x108 fmt:yuv420p\n" + line + "3.5005 s:192x108\n" + line + "5.49949\n",
       {0, 2.001, 3.999}, {192, 108}},
      {line + "-0.5 s:192x342\n" + line + "1.5\n", {0, 2}, {192, 342}},
      // Lines of other filters and numbers that do not read are passed over.
      {"[Parsed_scale_0 @ 0x1] pts_time:9 s:640x360\n" + line + "1.2.3\n" + line + "  4\n", {0}, {192, 108}},
  };
  // Both readers take the same log but are independent: an empty log gives no times and still a
  // cell size, 192x108, which is also the answer when no showinfo line names a size.
  for (auto& c : cases) {
    EXPECT_EQ(preview_times(c.log), c.times) << c.log;
    EXPECT_EQ(preview_cell_size(c.log), c.size) << c.log;
  }
  // The sheets are numbered files, and ffmpeg reads "%d" in an output name as the number, so a
  // percent sign in the folder has to be doubled to stay a percent sign.
  EXPECT_EQ(pattern_folder("/home/u/100% %d films"), "/home/u/100%% %%d films");
}

TEST(Previews, CacheFileAndKey) {
  test::TempTree t;
  // A sheet holds 100 cells, so the sheet count must be the number of times divided by 100,
  // rounded up. Two times with "sheets":2 are refused for that reason. A bad width or a time that
  // is no number does not spoil the cache: the size falls back to 192x108.
  struct Case {
    std::string json;
    bool ok;
    std::size_t sheets;
    std::uint32_t width, height;
  } cases[] = {
      {R"({"height":342,"sheets":1,"times":[0,2,4],"width":192})", true, 1, 192, 342},
      {R"({"sheets":1,"times":[0,"x",2],"width":-1})", true, 1, 192, 108},
      {R"({"sheets":2,"times":[0,2]})", false, 0, 0, 0},  // count does not match the times
      {R"({"sheets":0,"times":[]})", false, 0, 0, 0},
      {R"({"sheets":"1","times":[0]})", false, 0, 0, 0},
      {R"([1])", false, 0, 0, 0},
      {"not json", false, 0, 0, 0},
  };
  // 101 times need 2 sheets.
  std::string many = "[0";
  // The list starts with 0 already in it, so adding 1 to 100 makes 101 entries, one more than a
  // single sheet can hold.
  for (int i = 1; i <= 100; ++i) many += "," + std::to_string(i);
  many += "]";
  for (auto& c : cases) {
    t.file("p/previews.json", c.json);
    auto p = read_previews_cache(t.path("p"));
    // The presence check has to stop the test on a mismatch, because the lines below look inside
    // the result.
    ASSERT_EQ(p.has_value(), c.ok) << c.json;
    if (!p) continue;
    EXPECT_EQ(p->sheets.size(), c.sheets) << c.json;
    EXPECT_EQ(p->sheets.front(), "s001.jpg");
    EXPECT_EQ(p->width, c.width) << c.json;
    EXPECT_EQ(p->height, c.height) << c.json;
  }
  t.file("p/previews.json", R"({"sheets":2,"times":)" + many + "}");
  auto two = read_previews_cache(t.path("p"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->sheets, (std::vector<std::string>{"s001.jpg", "s002.jpg"}));
  // The same 101 times with one sheet: a count that is too small is refused just like one that is
  // too large.
  t.file("p/previews.json", R"({"sheets":1,"times":)" + many + "}");
  EXPECT_FALSE(read_previews_cache(t.path("p")));
  EXPECT_FALSE(read_previews_cache(t.path("nowhere")));

  // The key is 16 lowercase hex digits and depends on path, size and write time together; the same
  // three give the same key again.
  auto key = preview_cache_key("/v/a.mp4", 100, 5);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(preview_cache_key("/v/a.mp4", 100, 5), key);
  // The last variant moves a digit from the path to the size: "/v/a.mp4" with 100 and "/v/a.mp"
  // with 4100 both read "/v/a.mp4100" when simply joined, so the fields must be kept apart in the
  // hash.
  for (auto other : {preview_cache_key("/v/a.mp4", 101, 5), preview_cache_key("/v/a.mp4", 100, 6),
                     preview_cache_key("/v/A.mp4", 100, 5), preview_cache_key("/v/a.mp", 4100, 5)})
    EXPECT_NE(other, key);
  // A single zero byte must hash differently from nothing, which padding with zeros alone would
  // not give.
  EXPECT_NE(siphash13(""), siphash13(std::string(1, '\0')));
}

// Input comes from /dev/null so ffmpeg cannot wait on the terminal. The string goes through a
// shell, so callers put single quotes round paths.
void ff(const std::string& args) {
  std::string cmd = "/usr/bin/ffmpeg -hide_banner -loglevel error -y " + args + " </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Both folders lie in the local data folder and outlive a test, so SetUp empties them; otherwise
// sheets from an earlier test could answer for this one. trash_home() has to run before that
// folder is asked for.
class Sheets : public ::testing::Test {
 protected:
  void SetUp() override {
    test::trash_home();
    auto local = platform::local_data_dir();
    ASSERT_TRUE(local);
    cache = *local / "previews";
    tools = *local / "tools";
    fs::remove_all(cache);
    fs::remove_all(tools);
    fs::create_directories(tools);
    link_tools("/usr/bin/ffmpeg");
  }
  void TearDown() override { fs::remove_all(tools); }
  // The old links go first because create_symlink throws when the name is taken. Only ffmpeg can
  // be swapped; ffprobe stays the real one.
  void link_tools(const std::string& ffmpeg) {
    std::error_code ec;
    fs::remove(tools / "ffmpeg", ec);
    fs::remove(tools / "ffprobe", ec);
    fs::create_symlink(ffmpeg, tools / "ffmpeg");
    fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
  }
  // Throws when the cache folder does not exist, so call it only after something has made that
  // folder.
  std::size_t cache_folders() {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(cache)) n += e.is_directory();
    return n;
  }
  test::TempTree t;
  fs::path cache, tools;
};

TEST_F(Sheets, MadeOnceFromKeyFramesAndAnsweredFromTheCache) {
  auto clip = t.path("100% Clip [AbCdEfGhIjK] 180p.mp4");
  // At 30 frames a second, "-g 60" puts a key frame every 2 seconds, so 10 seconds give the times
  // 0, 2, 4, 6 and 8.
  ff("-f lavfi -i testsrc2=size=320x180:rate=30:duration=10 -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p '" +
     clip.string() + "'");
  auto first = file_previews(clip.string());
  ASSERT_TRUE(first.is_object()) << first.dump();
  EXPECT_EQ(first["times"], nlohmann::ordered_json::parse("[0.0,2.0,4.0,6.0,8.0]"));
  EXPECT_EQ(first["width"], 192);
  EXPECT_EQ(first["height"], 108);
  ASSERT_EQ(first["sheets"].size(), 1u);
  // The answer holds keys, not paths; local_file_of turns a key back into the file on disk.
  std::string key = first["sheets"][0];
  auto sheet = local_file_of(key);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->filename(), "s001.jpg");
  EXPECT_GT(fs::file_size(*sheet), 1000u);
  // A picture of 10 by 10 cells.
  std::string probe = "/usr/bin/ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + sheet->string() + "'";
  FILE* p = ::popen(probe.c_str(), "r");
  char buf[64] = {};
  ASSERT_TRUE(std::fgets(buf, sizeof buf, p));
  ::pclose(p);
  // Ten cells of 192 by 108 each way make 1920 by 1080, even with only five of the hundred cells
  // filled.
  EXPECT_EQ(std::string(buf), "1920,1080\n");

  // Later calls answer from the cache, without ffmpeg, with the same keys.
  link_tools("/bin/false");
  EXPECT_EQ(file_previews(clip.string()), first);
  // A new write time is a new version: its making fails here and leaves an empty folder.
  auto later = fs::last_write_time(clip) + std::chrono::seconds(5);
  fs::last_write_time(clip, later);
  EXPECT_TRUE(file_previews(clip.string()).is_null());
  // One folder is the first version's, the other belongs to the failed attempt.
  EXPECT_EQ(cache_folders(), 2u);

  t.file("song.mp3", "a");
  for (auto path : {t.path("song.mp3"), t.path("gone.mp4"), t.root()}) EXPECT_TRUE(file_previews(path.string()).is_null());
}

TEST_F(Sheets, AHundredAndOneFramesTakeTwoSheets) {
  auto clip = t.path("many.mp4");
  // "-g 1" makes each frame a key frame, so all 101 frames become cells. At 10 frames a second the
  // last, number 100, stands at 10.0 seconds.
  ff("-f lavfi -i testsrc2=size=160x90:rate=10 -frames:v 101 -c:v libx264 -preset ultrafast -g 1 -pix_fmt yuv420p '" +
     clip.string() + "'");
  auto p = file_previews(clip.string());
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["times"].size(), 101u);
  EXPECT_EQ(p["times"][100], 10.0);
  EXPECT_EQ(p["sheets"].size(), 2u);
}

TEST_F(Sheets, TheOldestCacheFoldersGoFirst) {
  fs::create_directories(cache);
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 150; ++i) {
    auto d = cache / ("old" + std::to_string(i));
    fs::create_directories(d);
    // old0 is 1000 hours old and old149 is 851, so the age order is known. The new clip's folder
    // is the 151st, and one removal brings the count back to 150: old0 goes, old1 stays.
    fs::last_write_time(d, now - std::chrono::hours(1000 - i));
  }
  auto clip = t.path("new.mp4");
  ff("-f lavfi -i testsrc2=size=160x90:rate=10:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
     clip.string() + "'");
  ASSERT_TRUE(file_previews(clip.string()).is_object());
  EXPECT_EQ(cache_folders(), 150u);
  EXPECT_FALSE(fs::exists(cache / "old0"));
  EXPECT_TRUE(fs::exists(cache / "old1"));
}

// HDR files are turned to standard brightness; an ffmpeg without zscale falls back to the plain filter.
TEST_F(Sheets, HdrVideosAreToneMappedOrFallBackToThePlainFilter) {
  auto clip = t.path("Glow [AbCdEfGhIjK] 180p HDR.mkv");
  ff("-f lavfi -i testsrc2=size=320x180:rate=30:duration=6 -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p10le "
     "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc '" + clip.string() + "'");
  auto log = t.path("ffmpeg.log");
  auto wrap = [&](const std::string& body) {
    std::error_code ec;
    fs::remove(tools / "ffmpeg", ec);
    // The link must be removed before this write, since opening it would write through to
    // /usr/bin/ffmpeg. The unnamed stream closes at the end of the statement, so the script is
    // complete before it is run.
    std::ofstream(tools / "ffmpeg") << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\n" << body << "\n";
    ::chmod((tools / "ffmpeg").c_str(), 0755);
  };
  // Each run adds one line to the log, so newlines count runs. Deleting the log after reading
  // starts the next count at zero.
  auto runs = [&] {
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    fs::remove(log);
    return all;
  };
  wrap("exec /usr/bin/ffmpeg \"$@\"");
  auto mapped = file_previews(clip.string());
  ASSERT_TRUE(mapped.is_object()) << mapped.dump();
  EXPECT_EQ(mapped["times"], nlohmann::ordered_json::parse("[0.0,2.0,4.0]"));
  std::string first = runs();
  EXPECT_NE(first.find("zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0"),
            std::string::npos) << first;
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << "one run";

  // A build without zscale: the tone-mapping run fails, the plain one makes the sheets.
  wrap("case \"$*\" in *zscale*) echo 'No such filter: zscale' >&2; exit 1;; esac\nexec /usr/bin/ffmpeg \"$@\"");
  fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));  // a new version: made again
  auto plain = file_previews(clip.string());
  ASSERT_TRUE(plain.is_object()) << plain.dump();
  EXPECT_EQ(plain["times"], mapped["times"]);
  EXPECT_NE(plain["sheets"], mapped["sheets"]);
  std::string second = runs();
  // Two lines are the refused tone-mapping run and the plain run after it.
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 2) << second;
  EXPECT_NE(second.find("-vf scale=192:-2,showinfo,tile=10x10"), std::string::npos) << second;
  auto sheet = local_file_of(plain["sheets"][0].get<std::string>());
  ASSERT_TRUE(sheet);
  EXPECT_GT(fs::file_size(*sheet), 1000u);
}

}  // namespace
}  // namespace qm::downloads
