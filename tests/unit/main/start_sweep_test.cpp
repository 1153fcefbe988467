// The start's sweep: what a killed run leaves in the data folder, the download
// folder and the runtime folder goes; anything else, and anything made during
// this run, stays.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_state.h"
#include "downloads/engine.h"
#include "downloads/library.h"
#include "fakes/temp_tree.h"
#include "main/start_sweep.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(StartSweep, LeftoverNamesOfTheAppsOwnForm) {
  // Each accepted name has an id in square brackets, a known media, picture or subtitle ending,
  // and then .moving.
  for (const char* yes : {"T [AbCdEfGhIjK] 720p.mp4.moving", "T [AbCdEfGhIjK].mp3.moving", "T [AbCdEfGhIjK].jpg.moving",
                          "T [AbCdEfGhIjK] 720p.en.vtt.moving"})
    EXPECT_TRUE(downloads::is_moving_leftover_name(yes)) << yes;
  // Each name breaks one part of the form: x.mp4.moving has no id, .txt is not an accepted type,
  // and "720p..vtt" has nothing between the dots where "en" stood above.
  for (const char* no : {"x.mp4.moving", "T [AbCdEfGhIjK] 720p.mp4", "T [AbCdEfGhIjK].txt.moving", ".moving",
                         "T [AbCdEfGhIjK] 720p..vtt.moving", "T [AbCdEfGhIjK].mp4.part", "notes.moving"})
    EXPECT_FALSE(downloads::is_moving_leftover_name(no)) << no;
  // Two numbers joined by a dash are required, here 123 and 4; .part or a .tmp ending may follow
  // the .info.json.
  for (const char* yes : {"quillmoor-info-123-4.info.json", "quillmoor-info-9-10.info.json.part",
                          "quillmoor-info-9-10.info.json.a1b2.tmp"})
    EXPECT_TRUE(downloads::is_info_leftover_name(yes)) << yes;
  for (const char* no : {"quillmoor-info-.info.json", "quillmoor-info-1.info.json", "quillmoor-info-a-1.info.json",
                         "quillmoor-hdr-1.png", "info.json", "quillmoor-info-1-2.json"})
    EXPECT_FALSE(downloads::is_info_leftover_name(no)) << no;
}

// Builds a data, a download and a runtime folder that mix leftovers with near misses, plus an
// "out" folder that is not among the swept places. Both sweep tests start from this same tree, so
// only the start time they pass differs.
struct Places {
  test::TempTree t;
  SweepPlaces places;
  Places() {
    places.data_folder = t.path("data");
    places.download_folder = t.path("dl");
    places.runtime_folder = t.path("run");
    fs::create_directories(t.path("run"));
    t.file("data/app-data.json", "{}");
    // A temporary file is named as a dot, the target's name, a hex part and .tmp. The sweep goes
    // by the target's name too: app-data.json and channels.json count, notes.json below does not.
    t.file("data/.app-data.json.0123abcd.tmp", "half");
    t.file("data/.channels.json.ff.tmp", "half");
    t.file("data/.notes.json.ff.tmp", "someone else's");
    t.file("data/notes.txt", "mine");
    // Two dots, because the target's own name, .quillmoor.json, already begins with one.
    t.file("dl/..quillmoor.json.deadbeef00.tmp", "half");
    t.file("dl/..quillmoor.json.x.tmp", "not hex: not ours");
    t.file("dl/C/Videos/T/T [AbCdEfGhIjK] 720p.mp4.moving", "copy");
    t.file("dl/C/Videos/T/T [AbCdEfGhIjK].jpg.moving", "copy");
    t.file("dl/C/Videos/T/T [AbCdEfGhIjK] 720p.mp4.part", "a paused download");
    t.file("dl/C/Videos/T/x.mp4.moving", "not a download's");
    // This file lies four folders below dl, while the downloads above lie three below
    // (C/Videos/T). Its name fits the form, so depth alone keeps it.
    t.file("dl/1/2/3/4/T [AbCdEfGhIjK].mp4.moving", "deeper than any download");
    t.file("out/T [BBBBBBBBBBB].mp4.moving", "outside");
    // The link's name fits the leftover form and its target is a real file, so only its being a
    // link keeps it in place.
    fs::create_symlink(t.path("out/T [BBBBBBBBBBB].mp4.moving"), t.path("dl/T [BBBBBBBBBBB].mp4.moving"));
    t.file("run/quillmoor-info-77-3.info.json", "{}");
    t.file("run/quillmoor-cookies.txt", "other");
  }
};

// Files that must survive whatever start time the sweep is given. The link is not listed, as it
// needs a check of its own.
const char* const kAlwaysKept[] = {"data/app-data.json", "data/.notes.json.ff.tmp", "data/notes.txt",
                                   "dl/..quillmoor.json.x.tmp", "dl/C/Videos/T/T [AbCdEfGhIjK] 720p.mp4.part",
                                   "dl/C/Videos/T/x.mp4.moving", "dl/1/2/3/4/T [AbCdEfGhIjK].mp4.moving",
                                   "out/T [BBBBBBBBBBB].mp4.moving", "run/quillmoor-cookies.txt"};

TEST(StartSweep, RemovesWhatAKilledRunLeftAndNothingElse) {
  Places p;
  timespec later{};
  // File times come from the wall clock, so the start time has to be taken from it too; a steady
  // clock could not be compared with them.
  clock_gettime(CLOCK_REALTIME, &later);
  later.tv_sec += 3600;  // every file here was made before "the run"
  sweep_strays(p.places, later);
  for (const char* gone : {"data/.app-data.json.0123abcd.tmp", "data/.channels.json.ff.tmp",
                           "dl/..quillmoor.json.deadbeef00.tmp", "dl/C/Videos/T/T [AbCdEfGhIjK] 720p.mp4.moving",
                           "dl/C/Videos/T/T [AbCdEfGhIjK].jpg.moving", "run/quillmoor-info-77-3.info.json"})
    EXPECT_FALSE(p.t.exists(gone)) << gone;
  for (const char* kept : kAlwaysKept) EXPECT_TRUE(p.t.exists(kept)) << kept;
  // is_symlink looks at the link itself. A check that follows links would report on the target in
  // "out" instead.
  EXPECT_TRUE(fs::is_symlink(p.t.path("dl/T [BBBBBBBBBBB].mp4.moving"))) << "a link is never taken for a leftover";
}

TEST(StartSweep, FilesOfThisRunStay) {
  Places p;
  // All zero is the start of 1970, earlier than the time of any file just made.
  timespec epoch{};  // a run that started before every file here: all of them are its own
  sweep_strays(p.places, epoch);
  // The other test sees these same three removed, so the start time alone decides about them.
  for (const char* kept : {"dl/C/Videos/T/T [AbCdEfGhIjK] 720p.mp4.moving", "dl/C/Videos/T/T [AbCdEfGhIjK].jpg.moving",
                           "run/quillmoor-info-77-3.info.json"})
    EXPECT_TRUE(p.t.exists(kept)) << kept;
  for (const char* kept : kAlwaysKept) EXPECT_TRUE(p.t.exists(kept)) << kept;
  // The temporary files of the app's own writes are not tied to the run: no write is in flight at the start.
  EXPECT_FALSE(p.t.exists("dl/..quillmoor.json.deadbeef00.tmp"));
  EXPECT_FALSE(p.t.exists("data/.channels.json.ff.tmp"));
}

TEST(StartSweep, TheDownloadFolderIsTheOneTheStoreNames) {
  test::TempTree t;
  AppState app;
  // The settings value is a string that itself holds JSON, hence the escaped quotes: the file is
  // parsed once for storage.settings and that text once more for downloadFolder.
  t.file("cfg/app-data.json", R"({"storage":{"settings":"{\"downloadFolder\":\"/media/me/Films\"}"}})");
  EXPECT_EQ(sweep_places(app, t.path("cfg")).download_folder, fs::path("/media/me/Films"));
  // A stored folder that is not a full path is never swept: the default one is.
  t.file("cfg/app-data.json", R"({"storage":{"settings":"{\"downloadFolder\":\"Films\"}"}})");
  EXPECT_EQ(sweep_places(app, t.path("cfg")).download_folder, downloads::default_download_folder());
  // A store that can't be parsed is no error here; it falls back to the default folder, just as a
  // relative path does.
  t.file("cfg/app-data.json", "not json");
  EXPECT_EQ(sweep_places(app, t.path("cfg")).download_folder, downloads::default_download_folder());
  // The folder passed in is only where the store is read from. It does not become data_folder,
  // which stays unset for a default AppState.
  EXPECT_FALSE(sweep_places(app, t.path("cfg")).data_folder);
}

}  // namespace
}  // namespace qm
