/*
 * Checks how look.json is read and rewritten, which theme and background a choice gives, and which
 * events may be relayed to which window. The look tests put a file in a fresh temporary folder,
 * read it with read_look_at and look_acrylic_in, then change one key with write_look_key_at and
 * compare the text on disk. The theme and relay tests only compare return values and need no
 * files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "main/relay.h"
#include "main/theme.h"
#include "platform/files.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name over the six X characters, so it needs a writable buffer that
    // it can change in place.
    std::string tmpl = (fs::temp_directory_path() / "qm-look-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A file that can't be opened gives an empty string, so a write that left no file shows up as a
// text mismatch.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One row per file state: what the start reads from it, and what set_acrylic(false) leaves.
TEST(LookJson, ReadsOnlyJsonTrueAndRewritesOneKeyKeepingTheOthers) {
  struct Row {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    bool acrylic;
    std::string after;
  } rows[] = {
      {"no file", std::nullopt, false, R"({"acrylic":false})"},
      {"true", R"({"acrylic":true})", true, R"({"acrylic":false})"},
      {"string true", R"({"acrylic":"true"})", false, R"({"acrylic":false})"},
      {"number one", R"({"acrylic":1})", false, R"({"acrylic":false})"},
      {"extra key kept, sorted", R"({"zoom":2,"acrylic":true,"blur":{"b":1,"a":2}})", true,
       R"({"acrylic":false,"blur":{"a":2,"b":1},"zoom":2})"},
      {"array replaced", R"([true])", false, R"({"acrylic":false})"},
      {"not json replaced", "acrylic = true", false, R"({"acrylic":false})"},
      {"empty file", "", false, R"({"acrylic":false})"},
  };
  for (const auto& r : rows) {
    TempDir dir;
    fs::path file = dir.path / "look.json";
    if (r.before) {
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // the read below.
      std::ofstream(file, std::ios::binary) << *r.before;
    }
    // Reading has to come first, because the write below replaces the state this row describes.
    EXPECT_EQ(look_acrylic_in(read_look_at(file)), r.acrylic) << r.name;
    write_look_key_at(file, "acrylic", false);
    // The comparison is of exact text: no spaces, and keys sorted at each depth, so zoom, acrylic,
    // blur comes out as acrylic, blur, zoom.
    EXPECT_EQ(slurp(file), r.after) << r.name;
  }
}

TEST(LookJson, WritingTrueIntoJunkLeavesOneMember) {
  TempDir dir;
  fs::path file = dir.path / "look.json";
  std::ofstream(file, std::ios::binary) << "[1,2";
  write_look_key_at(file, "acrylic", true);
  EXPECT_EQ(slurp(file), R"({"acrylic":true})");
}

TEST(LookJson, FailuresAreCommandErrors) {
  // Caught by hand rather than with EXPECT_THROW, so that the error's message and existing value
  // can be checked too.
  try {
    write_look_key_at(std::nullopt, "acrylic", true);
    FAIL() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message(), "Couldn't find the app's settings folder.");
    EXPECT_TRUE(e.existing.is_null());
  }
  TempDir dir;
  // The writer does not create a missing parent folder; it throws.
  EXPECT_THROW(write_look_key_at(dir.path / "missing-folder" / "look.json", "acrylic", true), CommandError);
}

TEST(Theme, ModesAndBackgrounds) {
  // The result has three states: false is a definite dark, true a definite light, and nullopt
  // means no choice was made.
  EXPECT_EQ(theme_choice("dark"), false);
  EXPECT_EQ(theme_choice("light"), true);
  for (const char* follows : {"system", "Dark", "LIGHT", "", " light"}) EXPECT_EQ(theme_choice(follows), std::nullopt);
  auto same = [](platform::Rgba a, platform::Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; };
  EXPECT_TRUE(same(theme_background(false, false), {18, 17, 16, 255}));
  EXPECT_TRUE(same(theme_background(false, true), {246, 244, 240, 255}));
  // With the first argument true the background is fully transparent, whichever theme the second
  // one picks.
  EXPECT_TRUE(same(theme_background(true, true), {0, 0, 0, 0}));
  EXPECT_TRUE(same(theme_background(true, false), {0, 0, 0, 0}));
}

TEST(Relay, PassesOnlyPipEventsToMainOrPip) {
  struct Row {
    const char* to;
    const char* event;
    bool ok;
  } rows[] = {
      {"main", "pip-menu-state", true}, {"pip", "pip-load", true},   {"pip", "pip-", true},
      {"main", "pip", false},           {"main", "menu-close", false}, {"main", "Pip-load", false},
      {"toast", "pip-load", false},     {"Main", "pip-load", false},  {"", "pip-load", false},
      {"pip ", "pip-load", false},      {"main", "", false},
  };
  // Both names are matched with case, the target as a whole and the event by its prefix: "pip-"
  // alone passes, "pip" does not.
  for (const auto& r : rows) EXPECT_EQ(relay_allowed(r.to, r.event), r.ok) << r.to << " " << r.event;
}

}  // namespace
}  // namespace qm
