// Paths from the pages: their texts map back to the bytes on disk, only full
// paths are taken (nothing resolved against the folder the app started in, no
// `~` or `$` expanded), and a delete reaches only a downloaded video inside the
// download folder, with its own picture and captions.
#include <gtest/gtest.h>


#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "downloads/library.h"
#include "downloads/media_server.h"
#include "downloads/previews.h"
#include "downloads/roots.h"
#include "downloads/rules.h"
#include "downloads/screenshots.h"
#include "fakes/dispatch_call.h"
#include "fakes/temp_tree.h"
#include "platform/page_paths.h"
#include "trash_home.h"

namespace qm::downloads {
namespace {

using test::Answer;

class PageCalls : public ::testing::Test {
 protected:
  PageCalls() {
    register_library_commands(table);
    register_downloads_commands(table);
    register_screenshot_commands(table);
    register_media_commands(table);
    register_previews_commands(table);
  }

  Answer call(const std::string& name, json args) { return test::call_and_wait(table, name, std::move(args)); }
  std::string error(const std::string& name, json args) {
    Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " answered " << a.value.dump();
    if (a.value.is_object() && a.value.contains("message")) return a.value["message"].get<std::string>();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }

  const test::TempTree& data = test::trash_home();
  test::TempTree t;
  Dispatcher table;
};

TEST(PagePaths, TextsMapBackToTheBytes) {
  struct Row {
    const char* what;
    std::string bytes;
    std::string text;  // what the page holds
  } rows[] = {
      {"plain", "/home/me/Videos/Clip [AbCdEfGhIjK].mp4", "/home/me/Videos/Clip [AbCdEfGhIjK].mp4"},
      {"valid UTF-8 stays", "/m/caf\xc3\xa9 \xe2\x86\x92.mp4", "/m/caf\xc3\xa9 \xe2\x86\x92.mp4"},
      {"a Latin-1 byte", "/m/caf\xe9.mp4", "/m/caf\xee\xbf\xa9.mp4"},
      {"a lone 0xFF", "/m/\xff", "/m/\xee\xbf\xbf"},
      {"a cut sequence", "/m/\xe2\x86", "/m/\xee\xbf\xa2\xee\xbe\x86"},
      {"an overlong slash", "/m/\xc0\xaf", "/m/\xee\xbf\x80\xee\xbe\xaf"},
      {"an encoded surrogate", "/m/\xed\xa0\x80", "/m/\xee\xbf\xad\xee\xbe\xa0\xee\xbe\x80"},
      // A name already holding one of the escape characters is escaped too, so it comes back whole.
      {"an escape character of its own", "/m/\xee\xbe\x80", "/m/\xee\xbf\xae\xee\xbe\xbe\xee\xbe\x80"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(platform::path_text(r.bytes), r.text) << r.what;
    EXPECT_EQ(platform::path_from_text(r.text).string(), r.bytes) << r.what;
  }
  // Every byte string comes back whole.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(platform::path_from_text(platform::path_text(all)).string(), all);
}

TEST(PagePaths, OnlyFullPathsAreTaken) {
  for (const char* ok : {"/", "/home/me/Videos", "/home/me/Videos/", "/a/~/$HOME/b", "/srv/a\nb", "/x/.hidden/..x"})
    EXPECT_FALSE(platform::full_path_refusal(ok)) << ok;
  for (std::string bad : std::vector<std::string>{"", "x", ".", "..", "~", "~/x", "$HOME/x", "${HOME}/x", "-oX", "a\nb", "file:/tmp/x",
                          "file:///tmp/x", "./x", "../x", " /x", "/a/../b", "/a/./b", "/a/..", std::string("/a\0b", 4)}) {
    auto refusal = platform::full_path_refusal(bad);
    ASSERT_TRUE(refusal) << bad;
    EXPECT_EQ(*refusal, "\u201c" + bad + "\u201d isn't a full path (one that starts with / and has no . or .. in it).");
  }
}

TEST(PagePaths, InsideIsJudgedWithLinksResolved) {
  test::TempTree t;
  t.file("Root/C/T/a.mp4", "a");
  t.file("Elsewhere/b.mp4", "b");
  fs::create_directory_symlink(t.path("Elsewhere"), t.path("Root/Link"));
  fs::create_symlink(t.path("Elsewhere/b.mp4"), t.path("Root/C/b.mp4"));
  fs::path root = t.path("Root");
  EXPECT_TRUE(platform::lies_inside(root, t.path("Root/C/T/a.mp4")));
  EXPECT_TRUE(platform::lies_inside(root, t.path("Root/C/T/not yet.mp4")));
  EXPECT_TRUE(platform::lies_inside(t.path("Root/"), t.path("Root/C")));
  EXPECT_FALSE(platform::lies_inside(root, root));
  EXPECT_TRUE(platform::lies_within(root, root));
  EXPECT_FALSE(platform::lies_inside(root, t.path("Root/C/../../Elsewhere/b.mp4")));
  EXPECT_FALSE(platform::lies_inside(root, t.path("Root/Link/b.mp4")));
  EXPECT_FALSE(platform::lies_inside(root, t.path("Root/C/b.mp4")));
  EXPECT_FALSE(platform::lies_inside(root, t.path("Rooted/x.mp4")));
  EXPECT_FALSE(platform::lies_inside(root, "/"));
  // A folder not made yet, written with a trailing "/": judged the same.
  fs::path missing = t.path("Gone/x/");
  EXPECT_TRUE(platform::lies_inside(missing, t.path("Gone/x/f.mp4")));
  EXPECT_FALSE(platform::lies_inside(missing, t.path("Gone/x")));
  EXPECT_TRUE(platform::lies_within(missing, t.path("Gone/x")));
  EXPECT_FALSE(platform::lies_inside(missing, t.path("Gone/y/f.mp4")));
}

// Each command that takes a path, with each kind of text that is not a full
// path: refused with the sentence, nothing made or touched anywhere (the app's
// own folder of the moment included).
TEST_F(PageCalls, EveryPathTakingCommandRefusesTextsThatAreNotFullPaths) {
  fs::path cwd = t.path("cwd");
  fs::create_directories(cwd);
  // In the tree's folder for this case only, however it ends.
  struct Back {
    fs::path to = fs::current_path();
    ~Back() { fs::current_path(to); }
  } back;
  fs::current_path(cwd);
  t.file("dl/Clip [AbCdEfGhIjK].mp4", "v");
  std::string dl = t.path("dl").string(), file = t.path("dl/Clip [AbCdEfGhIjK].mp4").string();
  // Command, its arguments with "@" where the path under test goes.
  struct Row {
    const char* command;
    json args;
  } rows[] = {
      {"scan_downloads", {{"folder", "@"}, {"known", json::array()}}},
      {"organize_downloads", {{"folder", "@"}, {"skip", json::array()}}},
      {"write_download_index", {{"folder", "@"}, {"files", json::object()}}},
      {"start_download", {{"videoId", "AbCdEfGhIjK"}, {"height", 0}, {"folder", "@"}}},
      {"files_size", {{"paths", json::array({"@"})}}},
      {"media_info", {{"paths", json::array({"@"})}}},
      {"media_label", {{"path", "@"}}},
      {"find_moved_folder", {{"folder", "@"}}},
      {"move_download", {{"path", "@"}, {"folder", dl}, {"oldFolder", dl}}},
      {"move_download", {{"path", file}, {"folder", "@"}, {"oldFolder", dl}}},
      {"move_download", {{"path", file}, {"folder", dl}, {"oldFolder", "@"}}},
      {"delete_download", {{"path", "@"}, {"folder", dl}}},
      {"delete_download", {{"path", file}, {"folder", "@"}}},
      {"can_recycle", {{"path", "@"}}},
      {"disk_free", {{"path", "@"}}},
      {"open_folder", {{"folder", "@"}}},
      {"save_missing_thumbnails", {{"folder", "@"}}},
      {"local_captions", {{"path", "@"}}},
      {"read_caption", {{"file", "@"}}},
      {"allow_local_video", {{"path", "@"}}},
      {"local_thumbnail", {{"path", "@"}}},
      {"file_previews", {{"path", "@"}}},
      {"screenshot_from_file", {{"path", "@"}, {"at", 1}, {"title", "T"}, {"folder", ""}, {"hdr", false}}},
      {"screenshot_from_file", {{"path", file}, {"at", 1}, {"title", "T"}, {"folder", "@"}, {"hdr", false}}},
      {"open_screenshot_folder", {{"folder", "@"}}},
  };
  auto fill = [](json v, const std::string& text, auto& self) -> json {
    if (v.is_string() && v == "@") return text;
    if (v.is_structured())
      for (auto& x : v) x = self(x, text, self);
    return v;
  };
  for (const char* text : {"x", ".", "~/x", "$HOME/x", "-oX", "a\nb", "file:/tmp/x", "../dl", "/tmp/../etc"}) {
    for (const Row& r : rows) {
      std::string msg = error(r.command, fill(r.args, text, fill));
      EXPECT_EQ(msg, "\u201c" + std::string(text) +
                         "\u201d isn't a full path (one that starts with / and has no . or .. in it).")
          << r.command << " " << r.args.dump() << " with " << text;
    }
  }
  EXPECT_TRUE(fs::is_empty(cwd)) << "something was made where the app was started";
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(PageCalls, DeleteTakesOnlyADownloadedVideoInsideTheDownloadFolder) {
  t.file("dl/C/T/T [AbCdEfGhIjK] 720p.mp4", "v");
  t.file("dl/C/T/T [AbCdEfGhIjK] 720p.en.vtt", "c");
  t.file("dl/C/T/T [AbCdEfGhIjK].jpg", "p");
  t.file("dl/C/T/T [AbCdEfGhIjK] 1080p.de.vtt", "another copy's captions");
  t.file("dl/x.mp4", "no id");
  t.file("dl/x.jpg", "its picture");
  t.file("out/O [BBBBBBBBBBB].mp4", "outside");
  t.file("out/O [BBBBBBBBBBB].jpg", "outside picture");
  fs::create_symlink(t.path("out/O [BBBBBBBBBBB].mp4"), t.path("dl/L [BBBBBBBBBBB].mp4"));
  fs::create_directory_symlink(t.path("out"), t.path("dl/C/Out"));
  std::string dl = t.path("dl").string();
  struct Row {
    const char* what;
    json args;
    const char* message;
  } rows[] = {
      {"no video id in the name", {{"path", t.path("dl/x.mp4").string()}, {"folder", dl}},
       "Only downloaded videos can be deleted here."},
      {"outside the folder", {{"path", t.path("out/O [BBBBBBBBBBB].mp4").string()}, {"folder", dl}},
       kOutsideDownloadFolder},
      {"a link out of the folder", {{"path", t.path("dl/L [BBBBBBBBBBB].mp4").string()}, {"folder", dl}},
       kOutsideDownloadFolder},
      {"a folder link out of the folder", {{"path", t.path("dl/C/Out/O [BBBBBBBBBBB].mp4").string()}, {"folder", dl}},
       kOutsideDownloadFolder},
      {"without the download folder", {{"path", t.path("dl/C/T/T [AbCdEfGhIjK] 720p.mp4").string()}},
       kOutsideDownloadFolder},
      {"the folder named as another", {{"path", t.path("dl/C/T/T [AbCdEfGhIjK] 720p.mp4").string()},
                                      {"folder", t.path("out").string()}},
       kOutsideDownloadFolder},
  };
  for (const Row& r : rows) EXPECT_EQ(error("delete_download", r.args), r.message) << r.what;
  for (const char* kept : {"dl/x.mp4", "dl/x.jpg", "out/O [BBBBBBBBBBB].mp4", "out/O [BBBBBBBBBBB].jpg",
                           "dl/C/T/T [AbCdEfGhIjK] 720p.mp4"})
    EXPECT_TRUE(t.exists(kept)) << kept;
  // Through ".." the text is refused before anything is looked at.
  EXPECT_NE(error("delete_download", {{"path", dl + "/../out/O [BBBBBBBBBBB].mp4"}, {"folder", dl}}).find("full path"),
            std::string::npos);
  // The download itself goes with its own picture and captions; another copy's captions stay.
  Answer ok = call("delete_download", {{"path", t.path("dl/C/T/T [AbCdEfGhIjK] 720p.mp4").string()}, {"folder", dl}});
  ASSERT_TRUE(ok.ok) << ok.value.dump();
  EXPECT_FALSE(t.exists("dl/C/T/T [AbCdEfGhIjK] 720p.mp4"));
  EXPECT_FALSE(t.exists("dl/C/T/T [AbCdEfGhIjK] 720p.en.vtt"));
  EXPECT_FALSE(t.exists("dl/C/T/T [AbCdEfGhIjK].jpg"));
  EXPECT_TRUE(t.exists("dl/C/T/T [AbCdEfGhIjK] 1080p.de.vtt"));
  EXPECT_TRUE(data.exists("Trash/files/T [AbCdEfGhIjK] 720p.mp4"));
  EXPECT_TRUE(t.exists("out/O [BBBBBBBBBBB].jpg"));
}

TEST_F(PageCalls, MoveTakesOnlyADownloadedVideoFromItsDownloadFolder) {
  t.file("old/C/T/T [AbCdEfGhIjK] 720p.mp4", "v");
  t.file("out/O [BBBBBBBBBBB].mp4", "outside");
  t.file("old/x.mp4", "no id");
  fs::create_directories(t.path("new"));
  std::string old = t.path("old").string(), dest = t.path("new").string();
  EXPECT_EQ(error("move_download", {{"path", t.path("old/x.mp4").string()}, {"folder", dest}, {"oldFolder", old}}),
            "Only downloaded videos can be moved.");
  EXPECT_EQ(error("move_download",
                  {{"path", t.path("out/O [BBBBBBBBBBB].mp4").string()}, {"folder", dest}, {"oldFolder", old}}),
            kOutsideDownloadFolder);
  EXPECT_EQ(error("move_download", {{"path", t.path("old/C/T/T [AbCdEfGhIjK] 720p.mp4").string()}, {"folder", dest}}),
            kOutsideDownloadFolder);
  EXPECT_TRUE(t.exists("out/O [BBBBBBBBBBB].mp4"));
  Answer ok = call("move_download",
                   {{"path", t.path("old/C/T/T [AbCdEfGhIjK] 720p.mp4").string()}, {"folder", dest}, {"oldFolder", old}});
  ASSERT_TRUE(ok.ok) << ok.value.dump();
  EXPECT_EQ(ok.value, t.path("new/C/T/T [AbCdEfGhIjK] 720p.mp4").string());
}

// A download stopped in a folder whose name is not UTF-8: what it left is handed to
// the page as texts, and those texts, handed back, clean up the real files.
TEST_F(PageCalls, AStoppedDownloadInAFolderThatIsNotUtf8IsCleanedByThePagesTexts) {
  const std::string root = t.path("V\xe9").string();
  t.file("V\xe9/C\xff/T/T [AbCdEfGhIjK].f137.mp4.part", "half");
  // A download folder the app keeps its index in.
  Answer index = call("write_download_index", {{"folder", platform::path_text(root)}, {"files", json::object()}});
  ASSERT_TRUE(index.ok) << index.value.dump();
  ASSERT_TRUE(t.exists("V\xe9/.quillmoor.json"));
  ProgressTracker tracker(true, root, [](const fs::path& f) { return fs::is_regular_file(f); });
  tracker.feed("QMP 40%|1MiB/s|00:01|10|1000|NA|C\xff/T/T [AbCdEfGhIjK].f137.mp4.part");
  ASSERT_EQ(tracker.stems().size(), 1u);
  // As the page keeps it: JSON text, valid UTF-8.
  std::string kept = tracker.partial_json().dump();
  json partial = json::parse(kept);
  EXPECT_EQ(partial["root"], platform::path_text(root));
  Answer a = call("clean_partial", {{"partial", partial}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_FALSE(t.exists("V\xe9/C\xff/T/T [AbCdEfGhIjK].f137.mp4.part")) << kept;
}

// A name that is not UTF-8 is listed under a text that maps back to it, and
// organizing and deleting act on the real file and answer it.
TEST_F(PageCalls, ANameThatIsNotUtf8IsFoundOrganizedAndDeletedByItsOwnBytes) {
  const std::string name = "caf\xe9 \xff [AbCdEfGhIjK]";
  t.file("dl/" + name + ".mp3", "sound");
  t.file("dl/" + name + ".jpg", "pic");
  std::string dl = t.path("dl").string();
  Answer scan = call("scan_downloads", {{"folder", dl}, {"known", json::array()}});
  ASSERT_TRUE(scan.ok);
  ASSERT_EQ(scan.value["files"].size(), 1u);
  std::string listed = scan.value["files"][0]["path"];
  EXPECT_EQ(platform::path_from_text(listed), t.path("dl/" + name + ".mp3"));
  EXPECT_EQ(scan.value["files"][0]["title"], "caf\xef\xbf\xbd \xef\xbf\xbd") << "the title is for reading";
  // Known by its text: the page's record, matched as it was listed.
  Answer again = call("scan_downloads", {{"folder", dl}, {"known", json::array({listed})}});
  EXPECT_EQ(again.value["files"][0]["label"], "");
  EXPECT_EQ(again.value["missing"], ojson::array());
  // Organizing puts it in its title folder and answers where it really went.
  Answer moves = call("organize_downloads", {{"folder", dl}, {"skip", json::array()}});
  ASSERT_TRUE(moves.ok);
  ASSERT_EQ(moves.value.size(), 1u);
  EXPECT_EQ(moves.value[0][0], listed);
  fs::path moved = platform::path_from_text(moves.value[0][1].get<std::string>());
  EXPECT_TRUE(fs::is_regular_file(moved)) << moved;
  EXPECT_EQ(moved.parent_path().parent_path(), t.path("dl"));
  ASSERT_TRUE(fs::exists(moved.parent_path() / (name + ".jpg"))) << "its picture went with it";
  EXPECT_FALSE(t.exists("dl/" + name + ".jpg"));
  // Deleting it by the text the page holds.
  Answer del = call("delete_download", {{"path", moves.value[0][1]}, {"folder", dl}});
  ASSERT_TRUE(del.ok) << del.value.dump();
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_TRUE(data.exists("Trash/files/" + moved.filename().string()));
  EXPECT_FALSE(fs::exists(moved.parent_path() / (name + ".jpg")));
}

}  // namespace
}  // namespace qm::downloads
