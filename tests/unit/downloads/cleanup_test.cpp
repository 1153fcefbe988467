// What a stopped or cancelled download leaves is recycled, inside its download folder only.
#include <gtest/gtest.h>

#include <cstdlib>

#include "downloads/engine.h"
#include "fakes/temp_tree.h"
#include "trash_home.h"

namespace qm::downloads {
namespace {

// The trash lives under a private data folder for these tests.
class PartialCleanup : public ::testing::Test {
 protected:
  bool trashed(const std::string& name) const { return data.exists("Trash/files/" + name); }
  const test::TempTree& data = test::trash_home();
  test::TempTree t;
};

TEST_F(PartialCleanup, PartFilesGoKeptCopyAndOtherFilesStay) {
  std::string dir = "Chan/Videos/T/";
  t.file(dir + "T [AbCdEfGhIjK] 1080p.f137.mp4.part", "p");
  t.file(dir + "T [AbCdEfGhIjK] 1080p.f251.webm", "p");
  t.file(dir + "T [AbCdEfGhIjK] 1080p.mp4", "old copy");
  t.file(dir + "T [AbCdEfGhIjK] 1080p.en.vtt", "c");
  t.file(dir + "T [AbCdEfGhIjK] 720p.mp4", "other copy");
  t.file(dir + "T [AbCdEfGhIjK].jpg", "pic");
  t.file(dir + "T [AbCdEfGhIjK] 1080pX.mp4", "not this stem");
  Partial p{t.root().string(), t.path(dir).string(), {"T [AbCdEfGhIjK] 1080p"},
            {t.path(dir + "T [AbCdEfGhIjK] 1080p.mp4").string()}};
  clean_partial_files(p);
  EXPECT_FALSE(t.exists(dir + "T [AbCdEfGhIjK] 1080p.f137.mp4.part"));
  EXPECT_FALSE(t.exists(dir + "T [AbCdEfGhIjK] 1080p.f251.webm"));
  EXPECT_FALSE(t.exists(dir + "T [AbCdEfGhIjK] 1080p.en.vtt"));
  EXPECT_TRUE(trashed("T [AbCdEfGhIjK] 1080p.f251.webm"));
  EXPECT_TRUE(t.exists(dir + "T [AbCdEfGhIjK] 1080p.mp4"));  // there before the download
  EXPECT_TRUE(t.exists(dir + "T [AbCdEfGhIjK] 720p.mp4"));
  EXPECT_TRUE(t.exists(dir + "T [AbCdEfGhIjK].jpg"));  // another copy still uses it
  EXPECT_TRUE(t.exists(dir + "T [AbCdEfGhIjK] 1080pX.mp4"));
}

TEST_F(PartialCleanup, LonePictureGoesAndEmptiedFoldersStopAtTheRoot) {
  t.file("Root/Chan/Videos/Title/T [AbCdEfGhIjK] 1080p.f137.mp4.part", "p");
  t.file("Root/Chan/Videos/Title/T [AbCdEfGhIjK].jpg", "pic");
  Partial p{t.path("Root").string(), t.path("Root/Chan/Videos/Title").string(), {"T [AbCdEfGhIjK] 1080p"}, {}};
  clean_partial_files(p);
  EXPECT_TRUE(trashed("T [AbCdEfGhIjK].jpg"));
  EXPECT_FALSE(t.exists("Root/Chan"));
  EXPECT_TRUE(t.exists("Root"));
}

TEST_F(PartialCleanup, NothingOutsideTheRootOrWithABadStem) {
  struct Case {
    const char* name;
    std::string root, folder, stem;
  } cases[] = {
      {"relative root", "Root", t.path("Root/Chan").string(), "T [AbCdEfGhIjK] 1080p"},
      {"folder outside", t.path("Root").string(), t.path("Else").string(), "T [AbCdEfGhIjK] 1080p"},
      {"folder climbing out", t.path("Root").string(), t.path("Root/../Else").string(), "T [AbCdEfGhIjK] 1080p"},
      {"empty stem", t.path("Root").string(), t.path("Root/Chan").string(), ""},
      {"stem with a slash", t.path("Root").string(), t.path("Root/Chan").string(), "../Else/T [AbCdEfGhIjK] 1080p"},
  };
  for (auto& c : cases) {
    t.file("Else/T [AbCdEfGhIjK] 1080p.mp4.part", "x");
    t.file("Root/Chan/keep.txt", "x");
    t.file("Root/Chan/.hidden", "x");
    t.file("Root/Chan/T [AbCdEfGhIjK].jpg", "x");
    clean_partial_files({c.root, c.folder, {c.stem}, {}});
    EXPECT_TRUE(t.exists("Else/T [AbCdEfGhIjK] 1080p.mp4.part")) << c.name;
    EXPECT_TRUE(t.exists("Root/Chan/keep.txt")) << c.name;
    EXPECT_TRUE(t.exists("Root/Chan/.hidden")) << c.name;
    EXPECT_TRUE(t.exists("Root/Chan/T [AbCdEfGhIjK].jpg")) << c.name;
  }
}

TEST_F(PartialCleanup, DropHalfMadeKeepsWhatWasThereBefore) {
  auto part = t.file("T [AbCdEfGhIjK] 1080p.f137.mp4", "v");
  auto audio = t.file("T [AbCdEfGhIjK] 1080p.f140.m4a", "a");
  t.file("T [AbCdEfGhIjK] 1080p.mp4", "half joined");
  t.file("T [AbCdEfGhIjK] 1080p.temp.mp4", "temp");
  std::vector<ProgressTracker::Part> parts = {{part, 1}, {audio, 1}};
  drop_half_made(parts, {t.path("T [AbCdEfGhIjK] 1080p.mp4").string()}, "mp4");
  EXPECT_TRUE(t.exists("T [AbCdEfGhIjK] 1080p.mp4"));  // in keep
  EXPECT_FALSE(t.exists("T [AbCdEfGhIjK] 1080p.temp.mp4"));
  t.file("T [AbCdEfGhIjK] 1080p.temp.mp4", "temp");
  drop_half_made(parts, {}, "mp4");
  EXPECT_FALSE(t.exists("T [AbCdEfGhIjK] 1080p.mp4"));
  EXPECT_TRUE(t.exists("T [AbCdEfGhIjK] 1080p.f137.mp4"));  // the parts stay for Resume
  EXPECT_EQ(largest_file_size({part, t.path("none"), t.path("T [AbCdEfGhIjK] 1080p.f140.m4a")}), 1u);
}

TEST_F(PartialCleanup, DownloadArgumentsInOrder) {
  StartArgs a;
  a.videoId = "AbCdEfGhIjK";
  a.height = 1080;
  a.folder = "/d";
  a.hdr = true;
  OutputTemplates t{"F", "thumbnail:P"};
  auto v = download_arguments(a, t, std::nullopt, fs::path("/run/x/quillmoor-info-1-2"));
  auto at = [&](const std::string& s) { return std::find(v.begin(), v.end(), s) - v.begin(); };
  EXPECT_EQ(v[0], "-f");
  EXPECT_EQ(v[1], "bv*+ba/b");
  EXPECT_EQ(v[3], "res:1080,fps,hdr:12,+vcodec:avc,+acodec:m4a");
  EXPECT_EQ(v[at("-P") + 1], ".");
  EXPECT_LT(at("video:%(dynamic_range)s:(?P<qm_hdr>HDR.*|HLG)"), at("title:(?P<qm_name>.+)"));
  EXPECT_EQ(std::count(v.begin(), v.end(), "--replace-in-metadata"), 8);
  EXPECT_EQ(v[at("--write-info-json") + 2], "infojson:/run/x/quillmoor-info-1-2.%(ext)s");
  EXPECT_EQ(v.back().substr(v.back().size() - 20), "/watch?v=AbCdEfGhIjK");
  a.height = 0;
  a.is_short = true;
  auto s = download_arguments(a, t, fs::path("/t/cookies-2.txt"), std::nullopt);
  EXPECT_EQ(s[0], "--cookies");
  EXPECT_EQ(s[3], "ba");
  EXPECT_EQ(std::find(s.begin(), s.end(), "--write-info-json"), s.end());
  EXPECT_EQ(std::count(s.begin(), s.end(), "--parse-metadata"), 1);
  EXPECT_NE(std::find(s.begin(), s.end(), "-x"), s.end());
}

}  // namespace
}  // namespace qm::downloads
