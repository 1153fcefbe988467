// The download folder's layout: names, sidecars, the walk, and the index file.
#include <gtest/gtest.h>

#include "downloads/rules.h"
#include "fakes/temp_tree.h"
#include <set>

namespace qm::downloads {
namespace {

// The suffix is a space, a number and "p", with an optional " HDR" after it; neither a single
// digit nor five digits pass, and " HDR" alone is no suffix. The id is the last bracket pair and
// must hold exactly 11 allowed characters: ten are too few and a dot isn't allowed. An empty title
// is accepted.
TEST(Layout, QualitySuffixAndNames) {
  struct Case {
    const char* stem;
    const char* stripped;
    std::optional<std::pair<std::string, std::string>> parsed;
  } cases[] = {
      {"Clip [AbCdEfGhIjK] 1080p HDR", "Clip [AbCdEfGhIjK]", std::pair<std::string, std::string>{"Clip", "AbCdEfGhIjK"}},
      {"Clip [AbCdEfGhIjK] 720p", "Clip [AbCdEfGhIjK]", std::pair<std::string, std::string>{"Clip", "AbCdEfGhIjK"}},
      {"Clip [AbCdEfGhIjK] 12345p", "Clip [AbCdEfGhIjK] 12345p", std::nullopt},
      {"Clip [AbCdEfGhIjK]1080p", "Clip [AbCdEfGhIjK]1080p", std::nullopt},
      {"Clip [AbCdEfGhIjK] 1p", "Clip [AbCdEfGhIjK] 1p", std::nullopt},
      {"Clip [AbCdEfGhIjK] HDR", "Clip [AbCdEfGhIjK] HDR", std::nullopt},
      {"A [b] [AbCdEfGhIjK]", "A [b] [AbCdEfGhIjK]", std::pair<std::string, std::string>{"A [b]", "AbCdEfGhIjK"}},
      {" [AbCdEfGhIjK]", " [AbCdEfGhIjK]", std::pair<std::string, std::string>{"", "AbCdEfGhIjK"}},
      {"Clip [AbCdEfGhIj]", "Clip [AbCdEfGhIj]", std::nullopt},
      {"Clip [AbCdEf.hIjK]", "Clip [AbCdEf.hIjK]", std::nullopt},
      {"HDR", "HDR", std::nullopt},
  };
  for (auto& c : cases) {
    EXPECT_EQ(strip_quality_suffix(c.stem), c.stripped) << c.stem;
    // Takes the stem with its suffix still on, so callers needn't strip it first.
    auto p = parse_download_name(c.stem);
    // Stops the test on a mismatch, so c.parsed is certain to hold a value where it is read below.
    ASSERT_EQ(p.has_value(), c.parsed.has_value()) << c.stem;
    if (p) {
      EXPECT_EQ(p->title, c.parsed->first);
      EXPECT_EQ(p->id, c.parsed->second);
    }
  }
}

// The extension is matched without regard to case. Since the quality suffix is dropped from the
// picture's name, the 720p and the 2160p HDR copy of a title share one .jpg.
TEST(Layout, MediaFilesAndPictures) {
  struct Case {
    const char* path;
    bool media;
    const char* picture;
  } cases[] = {
      {"/d/Clip [AbCdEfGhIjK].MP4", true, "/d/Clip [AbCdEfGhIjK].jpg"},
      {"/d/Clip [AbCdEfGhIjK].avi", false, nullptr},
      {"/d/Clip [AbCdEfGhIjK].jpg", false, nullptr},
      {"/d/Title [AbCdEfGhIjK] 2160p HDR.mkv", true, "/d/Title [AbCdEfGhIjK].jpg"},
      {"/d/Title [AbCdEfGhIjK] 720p.mp4", true, "/d/Title [AbCdEfGhIjK].jpg"},
      {"/d/Title [AbCdEfGhIjK].mp3", true, "/d/Title [AbCdEfGhIjK].jpg"},
      {"/d/noext", false, nullptr},
  };
  for (auto& c : cases) {
    EXPECT_EQ(is_downloaded_media(c.path), c.media) << c.path;
    // Rows with a null picture are left out; comparing a std::string with a null pointer would be
    // undefined.
    if (c.picture) { EXPECT_EQ(thumbnail_path(c.path).string(), c.picture) << c.path; }
  }
  EXPECT_EQ(media_extension("/a/b.WebM"), "webm");
  EXPECT_EQ(media_extension("/a/b"), "");
  EXPECT_EQ(video_id_of_file("/a/T [AbCdEfGhIjK] 720p.mp4"), "AbCdEfGhIjK");
  EXPECT_EQ(video_id_of_file("/a/T.mp4"), std::nullopt);
}

// One tree serves three lookups: the walk by depth, the captions of one file, and other copies
// with the same id.
TEST(Layout, WalkCaptionsAndCopies) {
  test::TempTree t;
  t.file("Loose [AAAAAAAAAAA].mp4");
  t.file("Title [BBBBBBBBBBB]/Title [BBBBBBBBBBB].webm");
  t.file("Chan/Title/T [CCCCCCCCCCC] 720p.mp4");
  t.file("Chan/Videos/T/T [DDDDDDDDDDD] 720p.mp4");
  t.file("Chan/Videos/T/T [DDDDDDDDDDD] 1080p.mp4");
  t.file("Chan/Videos/T/T [DDDDDDDDDDD] 1080p.en.vtt");
  t.file("Chan/Videos/T/T [DDDDDDDDDDD] 1080p.de.vtt");
  // A language code may be neither empty nor contain a dot, so this file and the next aren't
  // captions of the 1080p copy.
  t.file("Chan/Videos/T/T [DDDDDDDDDDD] 1080p.a.b.vtt");
  t.file("Chan/Videos/T/T [DDDDDDDDDDD] 1080p..vtt");
  t.file("Chan/Videos/T/T [DDDDDDDDDDD] 1080p.f137.mp4.part");
  t.file("Chan/Videos/T/T [DDDDDDDDDDD].jpg");
  t.file("Chan/Videos/T/deeper/T [EEEEEEEEEEE].mp4");  // four folders down
  // The depth counts folders below the root: Chan/Videos/T is the third and still searched.
  auto found = find_downloads(t.root(), 3);
  // A set, because the order of a directory walk isn't fixed.
  std::set<std::string> names;
  for (auto& p : found) names.insert(p.filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"Loose [AAAAAAAAAAA].mp4", "Title [BBBBBBBBBBB].webm",
                                          "T [CCCCCCCCCCC] 720p.mp4", "T [DDDDDDDDDDD] 720p.mp4",
                                          "T [DDDDDDDDDDD] 1080p.mp4"}));
  // Depth 0 looks at the files directly in the root, here only the loose one.
  EXPECT_EQ(find_downloads(t.root(), 0).size(), 1u);

  auto caps = caption_files(t.path("Chan/Videos/T/T [DDDDDDDDDDD] 1080p.mp4"));
  ASSERT_EQ(caps.size(), 2u);
  // Sorted by language code, although "en" was created first.
  EXPECT_EQ(caps[0].first, "de");
  EXPECT_EQ(caps[1].first, "en");
  // Captions belong to the exact stem, quality included, so the 720p copy has none even beside a
  // captioned 1080p copy.
  EXPECT_TRUE(caption_files(t.path("Chan/Videos/T/T [DDDDDDDDDDD] 720p.mp4")).empty());

  EXPECT_TRUE(has_other_copy(t.path("Chan/Videos/T/T [DDDDDDDDDDD] 720p.mp4")));
  EXPECT_TRUE(has_other_copy(t.path("Chan/Videos/T/T [DDDDDDDDDDD] 1080p.mp4")));
  // A copy needs the same id in another media file; the DDDDDDDDDDD files elsewhere in the tree
  // don't count.
  EXPECT_FALSE(has_other_copy(t.path("Chan/Title/T [CCCCCCCCCCC] 720p.mp4")));
}

TEST(Layout, OldestCopyAndSameFolder) {
  test::TempTree t;
  // The last argument is the modification time in seconds; b and c tie at 1000, and the first in
  // the list wins.
  auto a = t.file("a.mp4", "", 3000), b = t.file("b.mp4", "", 1000), c = t.file("c.mp4", "", 1000);
  EXPECT_EQ(oldest_copy({a, b, c}), b);
  // A file that can't be found counts as older than any present one, and the first such file wins.
  // A caller that needs an existing file must check for it.
  EXPECT_EQ(oldest_copy({a, t.path("missing.mp4"), b, t.path("gone.mp4")}), t.path("missing.mp4"));
  EXPECT_EQ(oldest_copy({}), std::nullopt);

  t.dir("Real");
  fs::create_directory_symlink(t.path("Real"), t.path("Link"));
  EXPECT_TRUE(same_folder(t.path("Real"), t.path("Real/")));
  EXPECT_TRUE(same_folder(t.path("Real"), t.path("Link")));  // one device and inode
  EXPECT_FALSE(same_folder(t.path("Real"), t.path("real")));  // paths compare exactly
  // Two folders that don't exist are never the same, since there is no device and inode to
  // compare.
  EXPECT_FALSE(same_folder("/nowhere/a", "/nowhere/b"));
}

// Anything but an object whose "files" is an object reads as null, the same as no index file at
// all, so callers have one case to handle.
TEST(Layout, IndexFileReadsOnlyAnObjectOfFiles) {
  test::TempTree t;
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {{"[]", false}, {R"({"files": []})", false}, {"{broken", false},
               {R"({"about": "x", "files": {"a.mp4": {"height": 720}}, "version": 1})", true}};
  for (auto& c : cases) {
    t.file(kIndexFileName, c.text);
    auto v = read_download_index(t.root());
    EXPECT_EQ(!v.is_null(), c.readable) << c.text;
  }
  test::TempTree empty;
  EXPECT_TRUE(read_download_index(empty.root()).is_null());
  // Both levels are given out of order, b before a and z before a, so that the comparisons below
  // can show the sorting.
  auto text = index_text({{"b.mp4", {{"z", 1}, {"a", 2}}}, {"a.mp4", nlohmann::json::object()}});
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test: "about" comes first, indented by two spaces.
  EXPECT_EQ(text.rfind("{\n  \"about\": ", 0), 0u);
  auto back = nlohmann::json::parse(text);
  EXPECT_EQ(back["version"], 1);
  EXPECT_EQ(back["about"], kIndexAbout);
  EXPECT_LT(text.find("\"a.mp4\""), text.find("\"b.mp4\""));
  EXPECT_LT(text.find("\"a\": 2"), text.find("\"z\": 1"));
}

}  // namespace
}  // namespace qm::downloads
