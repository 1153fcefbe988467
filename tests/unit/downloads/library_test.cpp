// The local library: media facts, moving and deleting with sidecars, emptied folders, captions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "downloads/library.h"
#include "downloads/roots.h"
#include "downloads/rules.h"
#include "fakes/temp_tree.h"
#include "trash_home.h"

namespace qm::downloads {
namespace {

// The side is the shorter of the two dimensions, and a 0 counts as unknown, so 0 by 720 gives 720.
// A stream without a usable height gets an empty label, while no stream at all means "Audio"; text
// that can't be parsed is treated like the latter. Either of the two transfer names adds " HDR".
TEST(MediaFacts, LabelsFromProbe) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> side;
    const char* label;
  } cases[] = {
      {R"({"streams":[{"width":1080,"height":1920,"avg_frame_rate":"30/1"}]})", 1080, "1080p"},
      {R"({"streams":[{"width":1080,"height":1920,"avg_frame_rate":"60/1"}]})", 1080, "1080p60"},
      {R"({"streams":[{"width":1920,"height":1080,"avg_frame_rate":"30000/1001"}]})", 1080, "1080p"},
      {R"({"streams":[{"width":1920,"height":1080,"avg_frame_rate":"50/1"}]})", 1080, "1080p50"},
      {R"({"streams":[{"width":3840,"height":2160,"avg_frame_rate":"24/1","color_transfer":"smpte2084"}]})", 2160,
       "2160p HDR"},
      {R"({"streams":[{"width":3840,"height":2160,"avg_frame_rate":"24/1","color_transfer":"arib-std-b67"}]})", 2160,
       "2160p HDR"},
      {R"({"streams":[{"width":0,"height":720,"avg_frame_rate":"0/0"}]})", 720, "720p"},
      {R"({"streams":[{"width":1280}]})", std::nullopt, ""},
      {R"({"streams":["x"]})", std::nullopt, ""},
      {R"({"streams":[]})", std::nullopt, "Audio"},
      {R"({})", std::nullopt, "Audio"},
      {"not json", std::nullopt, "Audio"},
  };
  for (auto& c : cases) {
    auto [side, label] = media_label_from_probe(c.json);
    EXPECT_EQ(side, c.side) << c.json;
    EXPECT_EQ(label, c.label) << c.json;
  }
  // Rounded to the nearest whole number: 30000 / 1001 is 29.97 and becomes 30, which is why such a
  // video is labelled plain "1080p" above.
  EXPECT_EQ(frame_rate_of("30000/1001"), 30u);
  EXPECT_EQ(frame_rate_of("0/0"), 0u);
  EXPECT_EQ(frame_rate_of("-5/1"), 0u);
  // Without a slash it isn't a fraction and counts as unknown.
  EXPECT_EQ(frame_rate_of("25"), 0u);
  EXPECT_EQ(frame_rate_of("59.94/1"), 60u);
  EXPECT_DOUBLE_EQ(seconds_from_probe(" 12.5\n"), 12.5);
  // An unusable or negative duration becomes 0 instead of an error.
  EXPECT_DOUBLE_EQ(seconds_from_probe("N/A\n"), 0);
  EXPECT_DOUBLE_EQ(seconds_from_probe("-3"), 0);
  EXPECT_TRUE(is_height_label("1080p60 HDR"));
  // The label has to begin with the height itself. The scan test below relies on this for the
  // index entry "Up to 480p".
  EXPECT_FALSE(is_height_label("Up to 1080p"));
  EXPECT_FALSE(is_height_label("1080"));
  // Seconds times 1000 plus the nanoseconds cut to whole milliseconds: 1700000000000 + 123.
  EXPECT_EQ(modified_ms(1700000000, 123456789), 1700000000123u);
  // Times before 1970 become 0, as the result is unsigned.
  EXPECT_EQ(modified_ms(-1, 0), 0u);
}

// GoogleTest builds the fixture anew for each test, so t starts empty every time.
class Library : public ::testing::Test {
 protected:
  // Deleted files are looked for below its Trash/files, and the records of where they came from
  // below Trash/info.
  const test::TempTree& data = test::trash_home();
  test::TempTree t;
};

// The folders between the old root and the file are rebuilt below the new one, up to three of
// them. A file four folders deep goes directly into the new folder instead.
TEST_F(Library, MoveKeepsThePlaceBelowTheOldFolder) {
  struct Case {
    const char* from;  // below Old
    const char* to;    // below New
  } cases[] = {
      {"T [AbCdEfGhIjK] 720p.mp4", "T [AbCdEfGhIjK] 720p.mp4"},
      {"Title/T [AbCdEfGhIjK] 720p.mp4", "Title/T [AbCdEfGhIjK] 720p.mp4"},
      {"Chan/Title/T [AbCdEfGhIjK] 720p.mp4", "Chan/Title/T [AbCdEfGhIjK] 720p.mp4"},
      {"Chan/Videos/Title/T [AbCdEfGhIjK] 720p.mp4", "Chan/Videos/Title/T [AbCdEfGhIjK] 720p.mp4"},
      {"a/b/c/d/T [AbCdEfGhIjK] 720p.mp4", "T [AbCdEfGhIjK] 720p.mp4"},
  };
  for (auto& c : cases) {
    test::TempTree tree;
    tree.dir("New");
    auto src = tree.file(std::string("Old/") + c.from, "video");
    // The stem still carries the quality, which captions share; the picture's name two lines down
    // goes without it.
    std::string stem = src.filename().string().substr(0, src.filename().string().rfind('.'));
    // TempTree::file takes a path below its root, so the absolute parent folder is turned back
    // into a relative one.
    tree.file((src.parent_path().lexically_relative(tree.root()) / (stem + ".en.vtt")).string(), "WEBVTT");
    tree.file((src.parent_path().lexically_relative(tree.root()) / "T [AbCdEfGhIjK].jpg").string(), "pic");
    auto to = move_download(src.string(), tree.path("New").string(), tree.path("Old").string());
    EXPECT_EQ(to, tree.path(std::string("New/") + c.to).string()) << c.from;
    EXPECT_TRUE(tree.exists(std::string("New/") + c.to)) << c.from;
    // Sidecars are looked for beside the returned path, which covers the flattened case as well.
    fs::path dest_dir = fs::path(to).parent_path();
    EXPECT_TRUE(fs::exists(dest_dir / "T [AbCdEfGhIjK] 720p.en.vtt")) << c.from;
    EXPECT_TRUE(fs::exists(dest_dir / "T [AbCdEfGhIjK].jpg")) << c.from;
    EXPECT_TRUE(tree.exists("Old")) << c.from;
    // For the file four folders deep nothing is said about what is left below Old;
    // RemoveEmptiedFolders shows that cleaning up doesn't start from that depth.
    if (std::string(c.from).find("a/b/c/d") == std::string::npos) {
      EXPECT_TRUE(fs::is_empty(tree.path("Old"))) << c.from;  // emptied folders went, the root stays
    }
  }
}

// Each failing call must leave both folders as they were. The checks run in a fixed order, and the
// message tells which one stopped the move.
TEST_F(Library, MoveErrorsAndTheSharedPicture) {
  t.dir("New");
  t.file("New/T [AbCdEfGhIjK] 720p.mp4", "taken");
  auto a = t.file("Old/T [AbCdEfGhIjK] 720p.mp4", "a");
  auto b = t.file("Old/T [AbCdEfGhIjK] 1080p.mp4", "b");
  t.file("Old/T [AbCdEfGhIjK].jpg", "pic");
  // Turns the outcome into text, so that a call which unexpectedly succeeds shows up as "no error"
  // in the failed comparison.
  auto message = [](auto fn) {
    try {
      fn();
    } catch (const CommandError& e) {
      return e.message();
    }
    return std::string("no error");
  };
  // x.txt was never created, so this message also shows that the kind of file is checked before
  // its presence.
  EXPECT_EQ(message([&] { move_download(t.path("Old/x.txt").string(), t.path("New").string(), t.path("Old").string()); }),
            "Only downloaded videos can be moved.");
  EXPECT_EQ(message([&] { move_download(t.path("Old/G [AbCdEfGhIjK].mp4").string(), t.path("New").string(), t.path("Old").string()); }),
            "\u201cG [AbCdEfGhIjK].mp4\u201d isn't there any more.");
  EXPECT_EQ(message([&] { move_download(a.string(), t.path("Nope").string(), t.path("Old").string()); }), "The new folder isn't there.");
  // An existing file of the same name is never overwritten; the source must still be in place
  // afterwards, which the next check reads.
  EXPECT_EQ(message([&] { move_download(a.string(), t.path("New").string(), t.path("Old").string()); }),
            "There's already a \u201cT [AbCdEfGhIjK] 720p.mp4\u201d in the new folder.");
  EXPECT_EQ(t.read("Old/T [AbCdEfGhIjK] 720p.mp4"), "a");
  // The other copy stays behind: the picture is copied, not moved.
  auto to = move_download(b.string(), t.path("New").string(), t.path("Old").string());
  EXPECT_EQ(to, t.path("New/T [AbCdEfGhIjK] 1080p.mp4").string());
  EXPECT_TRUE(t.exists("Old/T [AbCdEfGhIjK].jpg"));
  EXPECT_TRUE(t.exists("New/T [AbCdEfGhIjK].jpg"));
}

// A rename can't cross file systems, so the move has to copy and then remove the source. The
// modification time and the permission bits don't come along by themselves and must be set on the
// copy.
TEST_F(Library, MoveToAnotherVolumeKeepsTime) {
  // /dev/shm serves as the second file system; where it is absent the case can't be set up.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  test::TempTree shm("/dev/shm");
  auto src = t.file("T [AbCdEfGhIjK] 720p.mp4", "video bytes", 1600000000);
  ::chmod(src.c_str(), 0640);
  auto to = move_download(src.string(), shm.root().string(), t.root().string());
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  // The mask drops the file type bits, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(src));
  // The copy grows under the name with ".moving" and takes the final name only once complete, so
  // this name must be gone at the end.
  EXPECT_FALSE(fs::exists(to + ".moving"));
}

// A copy an earlier run left half-made under the temporary name is ours and goes;
// anything else of that name (a link) is never followed or removed.
TEST_F(Library, MoveToAnotherVolumeAfterAnInterruptedOne) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  test::TempTree shm("/dev/shm");
  auto src = t.file("Old/T [AbCdEfGhIjK] 720p.mp4", "whole video");
  // The leftover has exactly the temporary name the next move will want.
  auto stale = shm.file("T [AbCdEfGhIjK] 720p.mp4.moving", "half");
  auto to = move_download(src.string(), shm.root().string(), t.path("Old").string());
  // The full text shows that the copy started over instead of going on from the leftover "half".
  EXPECT_EQ(shm.read("T [AbCdEfGhIjK] 720p.mp4"), "whole video");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(src));
  auto second = t.file("Old/U [ZyXwVuTsRqP] 720p.mp4", "another");
  t.file("target.txt", "not ours");
  // Opening this name for writing in the ordinary way would follow the link and overwrite
  // target.txt.
  fs::create_symlink(t.path("target.txt"), shm.path("U [ZyXwVuTsRqP] 720p.mp4.moving"));
  try {
    move_download(second.string(), shm.root().string(), t.path("Old").string());
    // Reports the failure but lets the test go on, so the state of the files is still checked
    // below.
    ADD_FAILURE() << "a link under the temporary name was taken";
  } catch (const CommandError& e) {
    // "File exists" is the system's text for EEXIST: the name is taken by something that isn't a
    // plain leftover, and the move gives up.
    EXPECT_EQ(e.message(), "Couldn't move \u201cU [ZyXwVuTsRqP] 720p.mp4\u201d: File exists");
  }
  // After the failure everything is as before: the link, its target and the source, with nothing
  // under the final name.
  EXPECT_TRUE(fs::is_symlink(shm.path("U [ZyXwVuTsRqP] 720p.mp4.moving")));
  EXPECT_EQ(t.read("target.txt"), "not ours");
  EXPECT_EQ(t.read("Old/U [ZyXwVuTsRqP] 720p.mp4"), "another");
  EXPECT_FALSE(shm.exists("U [ZyXwVuTsRqP] 720p.mp4"));
}

// Captions go with their own copy, but the picture belongs to all copies of the id in the folder
// and goes with the last one.
TEST_F(Library, DeleteKeepsTheSharedPictureUntilTheLastCopy) {
  t.file("Root/C/T/T [AbCdEfGhIjK] 720p.mp4", "a");
  t.file("Root/C/T/T [AbCdEfGhIjK] 1080p.mp4", "b");
  t.file("Root/C/T/T [AbCdEfGhIjK] 1080p.en.vtt", "c");
  t.file("Root/C/T/T [AbCdEfGhIjK].jpg", "pic");
  // The 720p copy is still there, so the picture has to stay.
  delete_download(t.path("Root/C/T/T [AbCdEfGhIjK] 1080p.mp4").string(), t.path("Root").string());
  EXPECT_FALSE(t.exists("Root/C/T/T [AbCdEfGhIjK] 1080p.mp4"));
  EXPECT_FALSE(t.exists("Root/C/T/T [AbCdEfGhIjK] 1080p.en.vtt"));
  EXPECT_TRUE(t.exists("Root/C/T/T [AbCdEfGhIjK].jpg"));
  EXPECT_TRUE(data.exists("Trash/files/T [AbCdEfGhIjK] 1080p.mp4"));
  // The freedesktop trash keeps a .trashinfo record beside each file, needed to put it back.
  EXPECT_TRUE(data.exists("Trash/info/T [AbCdEfGhIjK] 1080p.mp4.trashinfo"));
  delete_download(t.path("Root/C/T/T [AbCdEfGhIjK] 720p.mp4").string(), t.path("Root").string());
  EXPECT_TRUE(data.exists("Trash/files/T [AbCdEfGhIjK].jpg"));
  // Removing the last copy empties C/T/T's folder and then C; the cleaning stops at the root
  // passed in.
  EXPECT_FALSE(t.exists("Root/C"));
  EXPECT_TRUE(t.exists("Root"));
}

// A drive without a trash: nothing is deleted for good unless the user said yes to
// that, and then only that download's own files inside the download folder.
TEST_F(Library, DeleteForGoodOnlyAfterYesAndOnlyInsideTheFolder) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  test::TempTree shm("/dev/shm");
  auto message = [](auto fn) {
    try {
      fn();
    } catch (const CommandError& e) {
      return e.message();
    }
    return std::string("no error");
  };
  const std::string name = "T [AbCdEfGhIjK] 720p.mp4";
  auto f = shm.file("Root/C/T/" + name, "x");
  shm.file("Root/C/T/T [AbCdEfGhIjK] 720p.en.vtt", "c");
  shm.file("Root/C/T/T [AbCdEfGhIjK].jpg", "pic");
  shm.file("Root/C/U/U [ZyXwVuTsRqP] 720p.mp4", "other");
  shm.file("Outside/O [OoOoOoOoOoO] 720p.mp4", "outside");
  // By its name and place this link looks like a download inside Root, but the file it leads to
  // lies outside.
  fs::create_symlink(shm.path("Outside/O [OoOoOoOoOoO] 720p.mp4"), shm.path("Root/C/T/L [LlLlLlLlLlL] 720p.mp4"));
  std::string root = shm.path("Root").string();
  // Without the yes the trash is all there is, and its failure names the file.
  EXPECT_EQ(message([&] { delete_download(f.string(), root); }).rfind("Couldn't move \u201c" + name + "\u201d to the Trash: ", 0), 0u);
  EXPECT_TRUE(fs::exists(f));
  // A folder the app doesn't know as a download folder, none, or a file outside it: refused.
  EXPECT_EQ(message([&] { delete_download(f.string(), root, true); }), kOutsideDownloadFolder);
  // Both folders get an index now, so the refusals below can come only from the root or the path
  // of the file.
  write_download_index(root, nlohmann::json::object());
  write_download_index(shm.path("Outside").string(), nlohmann::json::object());
  EXPECT_EQ(message([&] { delete_download(f.string(), std::nullopt, true); }), kOutsideDownloadFolder);
  // Outside is a download folder of its own by now, but the file has to lie in the root named in
  // the call.
  EXPECT_EQ(message([&] { delete_download(shm.path("Outside/O [OoOoOoOoOoO] 720p.mp4").string(), root, true); }),
            kOutsideDownloadFolder);
  EXPECT_EQ(message([&] { delete_download(shm.path("Root/C/T/L [LlLlLlLlLlL] 720p.mp4").string(), root, true); }),
            kOutsideDownloadFolder);
  // The path leads to the very file that may be deleted, yet a path with ".." in it is refused
  // rather than resolved.
  EXPECT_EQ(message([&] { delete_download(root + "/C/../C/T/" + name, root, true); }), kOutsideDownloadFolder);
  EXPECT_EQ(shm.read("Outside/O [OoOoOoOoOoO] 720p.mp4"), "outside");
  EXPECT_TRUE(fs::exists(f));
  // With the yes, inside the folder: the file, its captions and its picture go; nothing else.
  fs::remove(shm.path("Root/C/T/L [LlLlLlLlLlL] 720p.mp4"));
  EXPECT_EQ(message([&] { delete_download(f.string(), root, true); }), "no error");
  EXPECT_FALSE(shm.exists("Root/C/T"));
  // The cleaning climbs from T to C and stops there, because C still holds U.
  EXPECT_TRUE(shm.exists("Root/C/U/U [ZyXwVuTsRqP] 720p.mp4"));
  EXPECT_EQ(shm.read("Outside/O [OoOoOoOoOoO] 720p.mp4"), "outside");
  EXPECT_TRUE(shm.exists("Root"));
  // Where there is a trash, the yes changes nothing: the file goes to the trash.
  t.file("Root/V [VvVvVvVvVvV] 720p.mp4", "t");
  write_download_index(t.path("Root").string(), nlohmann::json::object());
  delete_download(t.path("Root/V [VvVvVvVvVvV] 720p.mp4").string(), t.path("Root").string(), true);
  EXPECT_TRUE(data.exists("Trash/files/V [VvVvVvVvVvV] 720p.mp4"));
}

// Cleaning climbs from the start folder towards the root and stops at the first folder with real
// content. Thumbs.db and desktop.ini don't count as content, whatever their case, and go with the
// folder. In the first row B goes first, which leaves A with desktop.INI alone, so A goes too.
TEST_F(Library, RemoveEmptiedFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below Root
    // Empty means Root itself, which must survive even when it holds nothing but Thumbs.db.
    const char* start;
    // Paths below Root; an empty entry in kept checks Root itself.
    std::vector<std::string> gone, kept;
  } cases[] = {
      {"Thumbs.db counts as empty", {"A/B/Thumbs.db", "A/desktop.INI"}, "A/B", {"A"}, {""}},
      {"notes stay", {"A/B/notes.txt"}, "A/B", {}, {"A/B"}},
      {"too deep: nothing", {"A/B/C/D/Thumbs.db"}, "A/B/C/D", {}, {"A/B/C/D"}},
      {"the root itself never goes", {"Thumbs.db"}, "", {}, {""}},
      {"stops at a folder with more", {"A/B/x.db", "A/other.txt"}, "A/B", {}, {"A/B"}},
  };
  // A tree of its own for each row, so leftovers of one can't keep a folder of the next alive.
  for (auto& c : cases) {
    test::TempTree tree;
    tree.dir("Root");
    for (auto& f : c.files) tree.file("Root/" + f, "x");
    remove_emptied_folders(tree.path(std::string("Root/") + c.start), tree.path("Root"));
    for (auto& g : c.gone) EXPECT_FALSE(tree.exists("Root/" + g)) << c.name << " " << g;
    for (auto& k : c.kept) EXPECT_TRUE(tree.exists("Root/" + k)) << c.name << " " << k;
  }
}

// Listing is stricter than reading: a name counts only with the video's exact stem, one language
// code without dots and a lower-case ".vtt", while read_caption also takes ".VTT". The id "abc" is
// too short for a download name, so the listing goes by the stem alone.
TEST_F(Library, Captions) {
  for (const char* n : {"Clip [abc] 720p.en.vtt", "Clip [abc] 720p.de.vtt", "Clip [abc] 720p.en-orig.vtt",
                        "Clip [abc] 720p.en.US.vtt", "Clip [abc] 720p..vtt", "Clip [abc] 720p.en.VTT",
                        "Clip [abc].en.vtt"})
    t.file(n, "WEBVTT\n");
  auto list = local_captions(t.path("Clip [abc] 720p.mp4").string());
  std::vector<std::string> codes;
  for (auto& c : list) codes.push_back(c["code"]);
  // "en-orig" passes because a dash is allowed within a code. The list is sorted, whatever order
  // the folder gives.
  EXPECT_EQ(codes, (std::vector<std::string>{"de", "en", "en-orig"}));
  // A folder that isn't there means no captions, not an error.
  EXPECT_TRUE(local_captions("/nowhere/at/all.mp4").empty());
  t.file("x.VTT", "WEBVTT upper");
  EXPECT_EQ(read_caption(t.path("x.VTT").string()), "WEBVTT upper");
  t.file("x.srt", "1");
  // One byte more than 20000000; a file of this size is refused with the same message as one that
  // is missing.
  t.file("big.vtt", std::string(20000001, 'a'));
  // 0xFF and 0xFE never occur in UTF-8, so this can't be handed on as text. The test asks only for
  // some error, not for its wording.
  t.file("bad.vtt", "\xff\xfe");
  auto message = [](const std::string& f) {
    try {
      read_caption(f);
    } catch (const CommandError& e) {
      return e.message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(t.path("x.srt").string()), "Not a caption file.");
  EXPECT_EQ(message(t.path("big.vtt").string()), "Couldn't read the captions.");
  EXPECT_EQ(message(t.path("gone.vtt").string()), "Couldn't read the captions.");
  EXPECT_NE(message(t.path("bad.vtt").string()), "no error");
}

// Three sources meet here: the files in the folder, the paths the caller already knows, and the
// index with labels saved earlier. With no ffprobe at hand, what the index or the extension can't
// settle stays unknown.
TEST_F(Library, ScanUsesKnownFilesAndTheIndexWithoutProbing) {
  // No ffprobe in the tools folder: a video that needs it gets height 0 and an empty label.
  t.file("C/Videos/T/T [AAAAAAAAAAA] 1080p.mp4", "v");
  t.file("C/Videos/T/T [AAAAAAAAAAA].mp3", "a");
  t.file("C/Videos/U/U [BBBBBBBBBBB] 720p.mp4", "v");
  t.file("C/Videos/W/W [CCCCCCCCCCC].mp3", "a");
  t.file("C/Videos/X/X [DDDDDDDDDDD] 480p.mp4", "v");
  // The index is keyed by bare file name, without folders, so an entry still fits after the file
  // has moved within the tree.
  nlohmann::json files = {{"T [AAAAAAAAAAA] 1080p.mp4", {{"height", 1080}, {"qualityLabel", "1080p60 HDR"}}},
                          {"T [AAAAAAAAAAA].mp3", {{"qualityLabel", "Audio only"}}},
                          {"X [DDDDDDDDDDD] 480p.mp4", {{"height", 480}, {"qualityLabel", "Up to 480p"}}}};
  t.file(".quillmoor.json", index_text(files));
  std::string known_file = t.path("C/Videos/U/U [BBBBBBBBBBB] 720p.mp4").string();
  // Its folder can be reached but the file isn't in it, so it is missing. The path below /media in
  // the call is on a drive that isn't mounted and counts as offline, which keeps it from being
  // taken for deleted.
  std::string gone = t.path("C/gone [EEEEEEEEEEE].mp4").string();
  auto scan = scan_downloads(t.root().string(), {known_file, gone, "/media/nobody-here/Disk/a [FFFFFFFFFFF].mp4"});
  using Facts = std::pair<std::uint64_t, std::string>;
  std::map<std::string, Facts> got;
  // Keyed by file name, because the paths begin with the temporary folder and differ from run to
  // run.
  for (auto& f : scan["files"]) got[fs::path(f["path"].get<std::string>()).filename().string()] = {f["height"], f["label"]};
  EXPECT_EQ(got["T [AAAAAAAAAAA] 1080p.mp4"], Facts(1080, "1080p60 HDR"));
  // An audio file takes its label from the index and has height 0; without an entry, as for W
  // below, the label is "Audio".
  EXPECT_EQ(got["T [AAAAAAAAAAA].mp3"], Facts(0, "Audio only"));
  EXPECT_EQ(got["U [BBBBBBBBBBB] 720p.mp4"], Facts(0, ""));
  EXPECT_EQ(got["W [CCCCCCCCCCC].mp3"], Facts(0, "Audio"));
  // The index has height 480 for this file, but its label "Up to 480p" names a limit and fails
  // is_height_label, so neither value is taken over.
  EXPECT_EQ(got["X [DDDDDDDDDDD] 480p.mp4"], Facts(0, ""));  // needs ffprobe
  EXPECT_EQ(scan["missing"], nlohmann::ordered_json::array({gone}));
  EXPECT_EQ(scan["offline"], nlohmann::ordered_json::array({"/media/nobody-here/Disk/a [FFFFFFFFFFF].mp4"}));
  EXPECT_TRUE(scan["folderFound"].get<bool>());
  EXPECT_TRUE(scan["index"].is_object());
  std::vector<std::string> keys;
  for (auto& [k, _] : scan.items()) keys.push_back(k);
  // The order of the keys is fixed, as in formats_json.
  EXPECT_EQ(keys, (std::vector<std::string>{"files", "missing", "offline", "folderFound", "index"}));
  // A folder that can't be found gives a complete answer with folderFound false and a null index,
  // not an error.
  auto none = scan_downloads(t.path("nope").string(), {});
  EXPECT_FALSE(none["folderFound"].get<bool>());
  EXPECT_TRUE(none["index"].is_null());
  // U and W hold one byte each, and the path that no longer exists adds nothing: 1 + 0 + 1 = 2.
  EXPECT_EQ(files_size({known_file, gone, t.path("C/Videos/W/W [CCCCCCCCCCC].mp3").string()}), 2u);
  EXPECT_EQ(files_size({}), 0u);
}

}  // namespace
}  // namespace qm::downloads

namespace qm::downloads {
namespace {

class Organize : public ::testing::Test {
 protected:
  const test::TempTree& data = test::trash_home();
  test::TempTree t;
  // Skip takes absolute paths and ch maps a video id to its channel's name. The returned pairs are
  // made relative to the root, so the tests can compare them with fixed texts.
  std::vector<std::pair<std::string, std::string>> run(const std::vector<std::string>& skip = {},
                                                       const std::map<std::string, std::string>& ch = {}) {
    std::vector<std::pair<std::string, std::string>> out;
    // Each move is an array of the old and the new path, in the order they were made.
    for (auto& m : organize_downloads(t.root().string(), skip, ch))
      out.emplace_back(fs::path(m[0].get<std::string>()).lexically_relative(t.root()).string(),
                       fs::path(m[1].get<std::string>()).lexically_relative(t.root()).string());
    return out;
  }
};

// Sorting takes two steps, and both are reported: into a folder named after the title, then with
// that folder into the channel's.
TEST_F(Organize, LooseFileGoesToItsTitleThenItsChannelWithPictureAndCaptions) {
  t.file("Clip [AbCdEfGhIjK] 720p.mp4", "v");
  t.file("Clip [AbCdEfGhIjK].jpg", "p");
  t.file("Clip [AbCdEfGhIjK] 720p.en.vtt", "c");
  auto moves = run({}, {{"AbCdEfGhIjK", "Some Channel"}});
  using P = std::pair<std::string, std::string>;
  // The second move starts where the first ended, so whoever follows a file by this list has to
  // apply the entries in order.
  EXPECT_EQ(moves, (std::vector<P>{{"Clip [AbCdEfGhIjK] 720p.mp4", "Clip/Clip [AbCdEfGhIjK] 720p.mp4"},
                                   {"Clip/Clip [AbCdEfGhIjK] 720p.mp4", "Some Channel/Clip/Clip [AbCdEfGhIjK] 720p.mp4"}}));
  EXPECT_TRUE(t.exists("Some Channel/Clip/Clip [AbCdEfGhIjK].jpg"));
  EXPECT_TRUE(t.exists("Some Channel/Clip/Clip [AbCdEfGhIjK] 720p.en.vtt"));
  EXPECT_TRUE(run({}, {{"AbCdEfGhIjK", "Some Channel"}}).empty());  // a second run moves nothing
}

TEST_F(Organize, LooseFilesTakeTheirOwnCaptionsOnly) {
  // Captions are found from one listing of the top folder: each file gets every language of
  // its own stem and none of a file whose name begins like its own.
  t.file("Clip [AbCdEfGhIjK].mp4", "v");
  // This stem, "Clip [AbCdEfGhIjK]", is also the beginning of the 720p file's name, so a search by
  // prefix alone would mix up their captions.
  t.file("Clip [AbCdEfGhIjK].en.vtt", "en");
  t.file("Clip [AbCdEfGhIjK].pt-BR.vtt", "pt");
  t.file("Clip [AbCdEfGhIjK] 720p.mp4", "v2");
  t.file("Clip [AbCdEfGhIjK] 720p.de.vtt", "de");
  t.file("Clip [AbCdEfGhIjK].en.US.vtt", "not a caption of either");
  // The 720p file held back first: the plain one, whose stem begins its name, leaves its
  // captions where they are.
  run({t.path("Clip [AbCdEfGhIjK] 720p.mp4").string()});
  EXPECT_EQ(t.read("Clip/Clip [AbCdEfGhIjK].en.vtt"), "en");
  EXPECT_EQ(t.read("Clip/Clip [AbCdEfGhIjK].pt-BR.vtt"), "pt");
  EXPECT_EQ(t.read("Clip [AbCdEfGhIjK] 720p.de.vtt"), "de");
  // Nothing is held back now, so the 720p file follows and brings its German captions along.
  run();
  EXPECT_EQ(t.read("Clip/Clip [AbCdEfGhIjK] 720p.de.vtt"), "de");
  // "en.US" has a dot and is no language code, so no file claims it and it stays at the top.
  EXPECT_TRUE(t.exists("Clip [AbCdEfGhIjK].en.US.vtt"));
}

// Three files that must stay put, each for its own reason: Play is held back by the skip list, T
// has a .part file beside it and so is still being worked on, although its channel is known, and U
// already has a title folder but no channel in the map.
TEST_F(Organize, SkipSetUnfinishedWorkAndEmptyChannelMap) {
  t.file("Play [AbCdEfGhIjK].mp4", "v");
  t.file("T/T [BBBBBBBBBBB] 720p.mp4", "v");
  t.file("T/T [BBBBBBBBBBB] 720p.f137.mp4.part", "p");
  t.file("U/U [CCCCCCCCCCC] 720p.mp4", "v");
  auto moves = run({t.path("Play [AbCdEfGhIjK].mp4").string()},
                   {{"BBBBBBBBBBB", "Chan"}});
  EXPECT_TRUE(moves.empty());
  EXPECT_TRUE(t.exists("T/T [BBBBBBBBBBB] 720p.mp4"));
  // Without any channels there is nothing to do for files already in title folders, and Play is
  // still skipped.
  EXPECT_TRUE(run({t.path("Play [AbCdEfGhIjK].mp4").string()}).empty());
}

// Three kinds of tidying run in one pass, each on ids of its own so that they don't affect one
// another.
TEST_F(Organize, MergeAudioFoldersAndGatherCopies) {
  // A title folder whose channel already has it is merged; nothing there is overwritten.
  t.file("T/T [AAAAAAAAAAA] 720p.mp4", "new");
  t.file("T/T [AAAAAAAAAAA].jpg", "new pic");
  t.file("Chan/T/T [AAAAAAAAAAA].jpg", "old pic");
  // The legacy Audio folder.
  t.file("C/Audio/S/S [BBBBBBBBBBB].mp3", "a");
  t.file("C/Audio/S/S [BBBBBBBBBBB].jpg", "dup pic");
  t.file("C/Videos/S/S [BBBBBBBBBBB].jpg", "pic");
  // Copies in two places: the younger joins the older under its base.
  t.file("A/X [CCCCCCCCCCC] 1080p.mp4", "old", 1000);
  t.file("B/Y [CCCCCCCCCCC] 720p.mp4", "young", 2000);
  t.file("B/Y [CCCCCCCCCCC] 720p.de.vtt", "c", 2000);
  t.file("B/Y [CCCCCCCCCCC].jpg", "b pic", 2000);
  auto moves = run({}, {{"AAAAAAAAAAA", "Chan"}});
  using P = std::pair<std::string, std::string>;
  // Looks for one move anywhere in the list, as the order between unrelated files doesn't matter
  // here.
  auto has = [&](const P& m) { return std::find(moves.begin(), moves.end(), m) != moves.end(); };
  EXPECT_TRUE(has({"T/T [AAAAAAAAAAA] 720p.mp4", "Chan/T/T [AAAAAAAAAAA] 720p.mp4"}));
  EXPECT_EQ(t.read("Chan/T/T [AAAAAAAAAAA].jpg"), "old pic");
  EXPECT_TRUE(t.exists("T/T [AAAAAAAAAAA].jpg"));  // the clash stays where it was
  EXPECT_TRUE(has({"C/Audio/S/S [BBBBBBBBBBB].mp3", "C/Videos/S/S [BBBBBBBBBBB].mp3"}));
  // The second picture under Audio doesn't hold the folder back: it goes, while the one under
  // Videos keeps its content.
  EXPECT_FALSE(t.exists("C/Audio"));
  EXPECT_EQ(t.read("C/Videos/S/S [BBBBBBBBBBB].jpg"), "pic");
  // The younger copy takes over the title X of the older one but keeps its own 720p, so the two
  // share a stem and a picture from now on.
  EXPECT_TRUE(has({"B/Y [CCCCCCCCCCC] 720p.mp4", "A/X [CCCCCCCCCCC] 720p.mp4"}));
  EXPECT_TRUE(t.exists("A/X [CCCCCCCCCCC] 720p.de.vtt"));
  EXPECT_EQ(t.read("A/X [CCCCCCCCCCC].jpg"), "b pic");  // A had none: B's becomes A's
  EXPECT_FALSE(t.exists("B"));
  // The picture left behind in T causes no further move, so a repeated run comes to rest.
  EXPECT_TRUE(run({}, {{"AAAAAAAAAAA", "Chan"}}).empty());
}

}  // namespace
}  // namespace qm::downloads
