// What a stopped or cancelled download leaves is recycled, inside its download folder only.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "downloads/roots.h"
#include "fakes/temp_tree.h"
#include "platform/known_folders.h"
#include "platform/system.h"
#include "trash_home.h"

namespace qm::downloads {
namespace {

// The trash lives under a private data folder for these tests.
class PartialCleanup : public ::testing::Test {
 protected:
  // Looks in the trash by bare file name, so a hit shows that the file was recycled and not simply
  // deleted.
  bool trashed(const std::string& name) const { return data.exists("Trash/files/" + name); }
  const test::TempTree& data = test::trash_home();
  test::TempTree t;
};

// A file belongs to the download when its name is the stem followed by a dot. That takes the
// .en.vtt with the part files, but not 1080pX.mp4 or the 720p copy. The picture's name carries no
// height, so the copies share it, and it stays while one of them is left.
TEST_F(PartialCleanup, PartFilesGoKeptCopyAndOtherFilesStay) {
  std::string dir = "Chan/Videos/T/";
  t.file(dir + "T [AbCdEfGhIjK] 1080p.f137.mp4.part", "p");
  t.file(dir + "T [AbCdEfGhIjK] 1080p.f251.webm", "p");
  t.file(dir + "T [AbCdEfGhIjK] 1080p.mp4", "old copy");
  t.file(dir + "T [AbCdEfGhIjK] 1080p.en.vtt", "c");
  t.file(dir + "T [AbCdEfGhIjK] 720p.mp4", "other copy");
  t.file(dir + "T [AbCdEfGhIjK].jpg", "pic");
  t.file(dir + "T [AbCdEfGhIjK] 1080pX.mp4", "not this stem");
  // The fields are the download root, the folder to clean, the stems and the full paths to keep.
  // The finished .mp4 matches the stem too, so the keep list alone saves it.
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

// Once the part file is gone no copy uses the picture, so it goes as well. That empties Title,
// then Videos, then Chan, and each is removed in turn; Root is empty too but is the limit.
TEST_F(PartialCleanup, LonePictureGoesAndEmptiedFoldersStopAtTheRoot) {
  t.file("Root/Chan/Videos/Title/T [AbCdEfGhIjK] 1080p.f137.mp4.part", "p");
  t.file("Root/Chan/Videos/Title/T [AbCdEfGhIjK].jpg", "pic");
  Partial p{t.path("Root").string(), t.path("Root/Chan/Videos/Title").string(), {"T [AbCdEfGhIjK] 1080p"}, {}};
  clean_partial_files(p);
  EXPECT_TRUE(trashed("T [AbCdEfGhIjK].jpg"));
  EXPECT_FALSE(t.exists("Root/Chan"));
  EXPECT_TRUE(t.exists("Root"));
}

// clean_partial_files refuses bad input silently, so the files themselves are the proof.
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
    // Made again for each case, so a loss in one can't carry over into the next. An empty stem
    // followed by a dot would match .hidden, and the stem with a slash would lead from Root/Chan
    // to the file in Else.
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

// What the page hands back: only a download folder the app knows, and a folder inside it
// once links are resolved; anything else is refused with a sentence and touches nothing.
TEST_F(PartialCleanup, ThePagesPartialOnlyInsideAKnownDownloadFolder) {
  const std::string stem = "T [AbCdEfGhIjK] 1080p";
  t.dir("Root/Chan/Videos/T");
  // The index is what makes Root a known download folder; without it the accepted calls further
  // down would be refused.
  write_download_index(t.path("Root").string(), nlohmann::json::object());  // the app has kept downloads here
  // This file has the download's own stem, so a cleanup that strayed into Documents would take it.
  t.file("Documents/" + stem + ".f137.mp4.part", "victim");
  t.file("Documents/a.txt", "victim");
  t.file("Elsewhere/.quillmoor.json", "{\"files\":{}}");
  t.dir("Plain");
  // Out lies inside Root by its text but leads to Documents, so comparing path texts would not be
  // enough.
  fs::create_directory_symlink(t.path("Documents"), t.path("Root/Chan/Out"));
  fs::create_directory_symlink(t.path("Root"), t.path("RootLink"));
  // The index this link leads to is a real one, yet Plain must not become a download folder
  // through it.
  fs::create_symlink(t.path("Elsewhere/.quillmoor.json"), t.path("Plain/.quillmoor.json"));
  fs::create_symlink(t.path("Documents/a.txt"), t.path("Root/Chan/Videos/T/" + stem + ".mp4"));
  std::string root = t.path("Root").string(), docs = t.path("Documents").string();
  // The stem a would match a.txt in Documents, so the cases that use it there have something to
  // lose.
  struct Case {
    const char* name;
    std::string root, folder, stem;
  } refused[] = {
      {"the whole disk as root", "/", docs, "a"},
      {"a root the app never kept downloads in", docs, docs, "a"},
      {"a root whose index is a link", t.path("Plain").string(), t.path("Plain").string(), "a"},
      {"a root with a trailing slash", root + "/", docs, stem},
      {"a root climbing out", root + "/../Documents", docs, stem},
      {"another computer's root", "/media/someone/Videos", "/media/someone/Videos/Chan", stem},
      {"a folder outside the root", root, docs, stem},
      {"a folder climbing out", root, root + "/Chan/../../Documents", stem},
      {"a folder through a link out", root, root + "/Chan/Out", stem},
      {"a relative folder", root, "Chan", stem},
  };
  for (auto& c : refused) {
    try {
      // A return without an exception is the failure here. ADD_FAILURE doesn't end the test, so
      // the files are still checked for that case.
      clean_partial_checked({c.root, c.folder, {c.stem}, {}});
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message(), kOutsideDownloadFolder) << c.name;
    }
    EXPECT_EQ(t.read("Documents/" + stem + ".f137.mp4.part"), "victim") << c.name;
    EXPECT_EQ(t.read("Documents/a.txt"), "victim") << c.name;
  }
  // Inside: the part files go, a link named like the download stays (and so does its target).
  t.file("Root/Chan/Videos/T/" + stem + ".f137.mp4.part", "p");
  clean_partial_checked({root, root + "/Chan/Videos/T", {stem}, {}});
  EXPECT_TRUE(trashed(stem + ".f137.mp4.part"));
  EXPECT_TRUE(fs::is_symlink(t.path("Root/Chan/Videos/T/" + stem + ".mp4")));
  EXPECT_EQ(t.read("Documents/a.txt"), "victim");
  // The same folder reached through a link to it is the same download folder.
  t.file("Root/Chan/Videos/T/" + stem + ".f251.webm", "p");
  // Root and folder both come through the link, and both resolve to the same places as in the call
  // before.
  clean_partial_checked({t.path("RootLink").string(), t.path("RootLink/Chan/Videos/T").string(), {stem}, {}});
  EXPECT_TRUE(trashed(stem + ".f251.webm"));
  // A folder the user chose in the app's dialog counts before it holds an index.
  t.file("Chosen/Chan/" + stem + ".f137.mp4.part", "p");
  // Asked before the pick as well, to show that the pick and not the folder's content makes the
  // difference.
  EXPECT_FALSE(known_download_root(t.path("Chosen").string()));
  platform::note_folder_picked(t.path("Chosen").string());
  EXPECT_TRUE(known_download_root(t.path("Chosen").string()));
  clean_partial_checked({t.path("Chosen").string(), t.path("Chosen/Chan").string(), {stem}, {}});
  // Chan held just the part file, so it goes with it, while the chosen folder stays although it is
  // now empty.
  EXPECT_FALSE(t.exists("Chosen/Chan"));
  EXPECT_TRUE(t.exists("Chosen"));
  // The default download folder is one too, index or not.
  auto videos = platform::videos_dir();
  ASSERT_TRUE(videos);
  // The folder has to exist, because fs::canonical throws on a missing path. The answer is the
  // resolved path, and the videos folder above it is not a download folder itself.
  fs::create_directories(*videos / "quillmoor");
  EXPECT_EQ(known_download_root((*videos / "quillmoor").string()), fs::canonical(*videos / "quillmoor"));
  EXPECT_FALSE(known_download_root(videos->string()));
}

// The path is judged by its text as it stands: a trailing or doubled slash, a dot step or a tilde
// is refused, not tidied up. The bare / is refused too, while spaces are fine.
TEST(DownloadRoots, PlainAbsolutePaths) {
  for (const char* p : {"/a", "/a/b c", "/home/u/Videos/quillmoor"}) EXPECT_TRUE(plain_absolute(p)) << p;
  for (const char* p : {"", "/", "a/b", "~/x", "/a/", "/a//b", "/a/./b", "/a/../b", "/a/..", "/."})
    EXPECT_FALSE(plain_absolute(p)) << p;
}

// The joined file and its .temp form are named after the parts, with the format code left out:
// 1080p.f137.mp4 leads to 1080p.mp4 and 1080p.temp.mp4. The first call may remove just the temp
// file, as the joined one is in keep.
TEST_F(PartialCleanup, DropHalfMadeKeepsWhatWasThereBefore) {
  auto part = t.file("T [AbCdEfGhIjK] 1080p.f137.mp4", "v");
  auto audio = t.file("T [AbCdEfGhIjK] 1080p.f140.m4a", "a");
  t.file("T [AbCdEfGhIjK] 1080p.mp4", "half joined");
  t.file("T [AbCdEfGhIjK] 1080p.temp.mp4", "temp");
  std::vector<ProgressTracker::Part> parts = {{part, 1}, {audio, 1}};
  drop_half_made(parts, {t.path("T [AbCdEfGhIjK] 1080p.mp4").string()}, "mp4");
  EXPECT_TRUE(t.exists("T [AbCdEfGhIjK] 1080p.mp4"));  // in keep
  EXPECT_FALSE(t.exists("T [AbCdEfGhIjK] 1080p.temp.mp4"));
  // Put back so that the second call starts with both files, as the first did.
  t.file("T [AbCdEfGhIjK] 1080p.temp.mp4", "temp");
  drop_half_made(parts, {}, "mp4");
  EXPECT_FALSE(t.exists("T [AbCdEfGhIjK] 1080p.mp4"));
  EXPECT_TRUE(t.exists("T [AbCdEfGhIjK] 1080p.f137.mp4"));  // the parts stay for Resume
  // Both files hold one byte, so the answer is 1. The missing path must not count: file_size
  // reports an error as the largest possible number, which would win.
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
  // Gives the position of an argument, or v.size() when it isn't there, so a missing first
  // argument fails the order check below.
  auto at = [&](const std::string& s) { return std::find(v.begin(), v.end(), s) - v.begin(); };
  EXPECT_EQ(v[0], "-f");
  EXPECT_EQ(v[1], "bv*+ba/b");
  EXPECT_EQ(v[3], "res:1080,fps,hdr:12,+vcodec:avc,+acodec:m4a");
  EXPECT_EQ(v[at("-P") + 1], ".");
  // yt-dlp applies metadata options in the order given, so the position of these two matters and
  // not just their presence.
  EXPECT_LT(at("video:%(dynamic_range)s:(?P<qm_hdr>HDR.*|HLG)"), at("title:(?P<qm_name>.+)"));
  EXPECT_EQ(std::count(v.begin(), v.end(), "--replace-in-metadata"), 8);
  EXPECT_EQ(v[at("--write-info-json") + 2], "infojson:/run/x/quillmoor-info-1-2.%(ext)s");
  // The last 20 characters are the 9 of /watch?v= and the 11 of the id.
  EXPECT_EQ(v.back().substr(v.back().size() - 20), "/watch?v=AbCdEfGhIjK");
  a.height = 0;
  a.is_short = true;
  auto s = download_arguments(a, t, fs::path("/t/cookies-2.txt"), std::nullopt);
  // The cookie option and its path come first, so what stood at 0 and 1 in the first list moves to
  // 2 and 3. With height 0 the format is ba, audio alone, and -x is there.
  EXPECT_EQ(s[0], "--cookies");
  EXPECT_EQ(s[3], "ba");
  // No info path was passed this time, so the option must be left out altogether.
  EXPECT_EQ(std::find(s.begin(), s.end(), "--write-info-json"), s.end());
  EXPECT_EQ(std::count(s.begin(), s.end(), "--parse-metadata"), 1);
  EXPECT_NE(std::find(s.begin(), s.end(), "-x"), s.end());
}

}  // namespace
}  // namespace qm::downloads
