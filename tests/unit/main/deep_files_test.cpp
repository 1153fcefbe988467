// Every file the app reads, and the replies read by pure readers, with one
// member nested far deeper than any real one: each reads as damaged (as its
// own rules say for a file that is not JSON) and nothing overflows the stack.
// The same documents with that member shallow read as usual, so each row
// shows the depth alone making the difference.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "adblock/adblock.h"
#include "core/page_json.h"
#include "core/records.h"
#include "datafolder/files.h"
#include "downloads/library.h"
#include "downloads/previews.h"
#include "downloads/rules.h"
#include "fakes/temp_tree.h"
#include "main/look_read.h"
#include "main/theme.h"
#include "place/place.h"
#include "translate/models.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Gives nested arrays as text, so 2 levels are "[[]]" and a million take two megabytes. Working on
// text keeps the helper itself free of recursion.
std::string nested(std::size_t levels) {
  std::string s(levels, '[');
  s.append(levels, ']');
  return s;
}

// One file or reply: where it goes, its text around the member `deep`, and
// whether the app reads it (true) or takes it as damaged (false).
struct Row {
  const char* what;
  std::function<bool(const test::TempTree& t, const std::string& deep)> reads;
};

// The closing brace is left off on purpose: each user appends its deep member and then closes the
// record itself.
const std::string kSource =
    R"({"id":"yt:UCabcdefghijklmnopqrstuv","platform":"youtube","name":"A","handle":"@a",)"
    R"("url":"https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv","addedAt":1)";

// Each row supplies whatever else its reader requires, so that a refusal can only come from the
// depth of `deep`. Several rows also check what the app does next with a damaged file.
std::vector<Row> rows() {
  return {
      {"the download folder's index (.quillmoor.json)",
       [](const test::TempTree& t, const std::string& deep) {
         t.file("dl/.quillmoor.json",
             R"({"about":"x","files":{"A [AbCdEfGhIjK].mp3":{"title":"A","video":)" + deep + R"(}},"version":1})");
         t.file("dl/A [AbCdEfGhIjK].mp3", "x");
         bool read = downloads::read_download_index(t.path("dl")).is_object();
         // The scan answers the index as it read it, and stays up either way.
         auto scan = downloads::scan_downloads(t.path("dl").string(), {});
         // The listing comes from the folder and not from the index, so the one mp3 is still found
         // when the index is damaged.
         EXPECT_EQ(scan["index"].is_object(), read);
         EXPECT_EQ(scan["files"].size(), 1u);
         return read;
       }},
      {"look.json",
       [](const test::TempTree& t, const std::string& deep) {
         fs::path look = t.file("cfg/look.json", R"({"acrylic":true,"other":)" + deep + "}");
         json v = read_look_at(look);
         // Taken before the rewrite below, which replaces the file this answer is about.
         bool read = look_acrylic_in(v);
         // set_acrylic rewrites it: kept members when read, a fresh object when damaged.
         write_look_key_at(look, "acrylic", false);
         // A readable file keeps its deep member and its key order, with just the one value
         // changed. From a damaged one nothing is carried over.
         EXPECT_EQ(t.read("cfg/look.json"), read ? R"({"acrylic":false,"other":)" + deep + "}" : R"({"acrylic":false})");
         return read;
       }},
      {"window.json",
       [](const test::TempTree&, const std::string& deep) {
         return parse_place(R"({"x":1,"y":2,"w":800,"h":600,"maximized":false,"z":)" + deep + "}").has_value();
       }},
      {"sources.json (the followed channels)",
       [](const test::TempTree&, const std::string& deep) {
         // The deep member sits inside one record of the array, yet the whole list has to be
         // refused, not only that record.
         return read_sources_text("[" + kSource + R"(,"later":)" + deep + "}]").has_value();
       }},
      {"one followed channel's record",
       [](const test::TempTree&, const std::string& deep) {
         return read_source_text(kSource + R"(,"later":)" + deep + "}").has_value();
       }},
      {"data-folder.json",
       [](const test::TempTree& t, const std::string& deep) {
         t.file("cfg/data-folder.json", R"({"about":"x","folder":"/media/x/Data","z":)" + deep + "}");
         return read_data_folder_file(t.path("cfg")).has_value();
       }},
      {"app-data.json",
       [](const test::TempTree& t, const std::string& deep) {
         t.file("data/app-data.json", R"({"about":"x","saved":1,"storage":{"a":"b"},"version":1,"z":)" + deep + "}");
         return read_app_data(t.path("data")).has_value();
       }},
      {"the data folder's channels.json copied to this computer",
       [](const test::TempTree& t, const std::string& deep) {
         t.file("data/channels.json", "[" + kSource + R"(,"later":)" + deep + "}]");
         // The copy is recognised by this file existing afterwards, so it must not be there
         // beforehand. Removing a file that is absent is no error.
         fs::remove(t.path("cfg/sources.json"));
         copy_channels_to_sources(t.path("data"), t.path("cfg"));
         return fs::exists(t.path("cfg/sources.json"));
       }},
      {"adblock.json",
       [](const test::TempTree&, const std::string& deep) {
         // This reader has no separate failure value: damaged text gives a default Kept, so
         // reading is recognised by the result differing from one.
         return adblock::parse_kept(R"({"version":"2025.1","folder":"uBOLite-2025.1","checked":5,"z":)" + deep + "}") !=
                adblock::Kept{};
       }},
      {"the ad blocker's manifest.json",
       [](const test::TempTree& t, const std::string& deep) {
         t.file("ubol/manifest.json",
             R"({"manifest_version":3,"declarative_net_request":{"rule_resources":[{"id":"a","enabled":true,"path":"r.json"}]},"z":)" +
                 deep + "}");
         // The rule file named by the manifest is present and valid, an empty list, which leaves
         // the manifest's own depth to decide.
         t.file("ubol/r.json", "[]");
         // The reader answers with either the rule sets or another alternative of the variant, so
         // holding the vector is what counts as read.
         return std::holds_alternative<std::vector<json>>(adblock::read_enabled_rule_sets(t.path("ubol")));
       }},
      {"the ad blocker's rule files",
       [](const test::TempTree& t, const std::string& deep) {
         t.file("ubol/manifest.json",
             R"({"manifest_version":3,"declarative_net_request":{"rule_resources":[{"id":"a","enabled":true,"path":"r.json"}]}})");
         // The reverse of the row before: the manifest is shallow and the depth lies inside a
         // rule's condition, so it is met only once the manifest has led to this file.
         t.file("ubol/r.json", R"([{"id":1,"action":{"type":"block"},"condition":{"urlFilter":"ads","x":)" + deep + "}}]");
         return std::holds_alternative<std::vector<json>>(adblock::read_enabled_rule_sets(t.path("ubol")));
       }},
      {"a translation model's model.json",
       [](const test::TempTree& t, const std::string& deep) {
         // model.json refers to these three files by name, so they are put beside it and a missing
         // file cannot be the cause of a refusal.
         for (const char* f : {"model.bin", "lex.bin", "vocab.spm"}) t.file(std::string("enit/") + f, "x");
         t.file("enit/model.json",
             R"({"pair":"enit","kind":"tiny","model":"model.bin","lex":"lex.bin","vocabs":["vocab.spm"],"z":)" + deep + "}");
         return translate::read_model(t.path("enit")).has_value();
       }},
      {"a video's preview cache (previews.json)",
       [](const test::TempTree& t, const std::string& deep) {
         t.file("pv/previews.json", R"({"sheets":1,"times":[0,1],"z":)" + deep + "}");
         return downloads::read_previews_cache(t.path("pv")).has_value();
       }},
      {"yt-dlp's answer about a video",
       [](const test::TempTree&, const std::string& deep) {
         return downloads::read_video_facts(R"({"title":"T","duration":5,"subtitles":{},"z":)" + deep + "}").has_value();
       }},
      {"yt-dlp's answer about a video's captions",
       [](const test::TempTree&, const std::string& deep) {
         // The same answer as in the row before, given to the second reader, since each parses the
         // text for itself.
         return downloads::read_caption_facts(R"({"title":"T","duration":5,"subtitles":{},"z":)" + deep + "}").has_value();
       }},
      {"ffprobe's answer about a file",
       [](const test::TempTree&, const std::string& deep) {
         // The depth is inside the stream that also holds the width and height, so a refused
         // answer yields no label at all.
         auto got = downloads::media_label_from_probe(R"({"streams":[{"width":1280,"height":720,"z":)" + deep + "}]}");
         return got.first.has_value();
       }},
      {"GitHub's answer about the ad blocker's release",
       [](const test::TempTree&, const std::string& deep) {
         // The release is otherwise acceptable: the download address begins with the prefix passed
         // as the second argument, and the digest has the 64 hex digits of a SHA-256.
         auto got = adblock::parse_latest_release(
             R"({"tag_name":"2025.1","assets":[{"name":"uBOLite_2025.1.edge.zip","browser_download_url":"https://github.com/uBlockOrigin/uBOL-home/releases/download/2025.1/uBOLite_2025.1.edge.zip","digest":"sha256:)" +
                 std::string(64, 'a') + R"("}],"z":)" + deep + "}",
             "https://github.com/uBlockOrigin/uBOL-home/releases/download/");
         return std::holds_alternative<adblock::LatestRelease>(got);
       }},
      {"a page of YouTube's",
       [](const test::TempTree&, const std::string& deep) {
         PageJson doc;
         std::string text = R"({"contents":{"a":1},"z":)" + deep + "}";
         return doc.parse(text);
       }},
  };
}

TEST(DeepFiles, EachFileAndReplyNestedTooDeepReadsAsDamagedAndNothingOverflows) {
  for (const Row& r : rows()) {
    // Two levels is the ordinary document that must read, and the other two must be refused. An
    // overflow would not show as a failed check but end the whole program, so getting through the
    // loop is part of the test.
    for (std::size_t levels : {std::size_t(2), std::size_t(100000), std::size_t(1000000)}) {
      // A new tree for each depth, so a file written for the shallow round cannot make a deep one
      // look readable.
      test::TempTree t;
      fs::create_directories(t.path("cfg"));
      bool reads = r.reads(t, nested(levels));
      EXPECT_EQ(reads, levels == 2) << r.what << " at " << levels << " levels";
    }
  }
}

// The bound itself: as deep as allowed still reads; one level more does not.
TEST(DeepFiles, TheBoundIsTheSameForFilesAsForPages) {
  test::TempTree t;
  // The enclosing object is a level of its own, so an array one short of the limit brings the
  // document to exactly kMaxJsonDepth, and the full number in the next line goes one past it.
  const std::string within = R"({"acrylic":true,"x":)" + nested(platform::kMaxJsonDepth - 1) + "}";
  const std::string beyond = R"({"acrylic":true,"x":)" + nested(platform::kMaxJsonDepth) + "}";
  EXPECT_TRUE(look_acrylic_in(read_look_at(t.file("look.json", within))));
  // The text says acrylic is true, so false here means the file was taken as damaged.
  EXPECT_FALSE(look_acrylic_in(read_look_at(t.file("look.json", beyond))));
  PageJson doc;
  // The same two texts go through the page parser, which ties both readers to one limit.
  EXPECT_TRUE(doc.parse(within));
  EXPECT_FALSE(doc.parse(beyond));
}

}  // namespace
}  // namespace qm
