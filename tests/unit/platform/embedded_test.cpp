/*
 * Compares what the program carries inside itself with the files on disk, byte for byte, and
 * checks lookups, content types and icons. Files are registered once, before the first test of the
 * fixture, and then read back through ui_file by path. The sources are read at run time under
 * QM_SOURCE_DIR, so the checkout and its node_modules must be present.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/embedded.h"

namespace fs = std::filesystem;

namespace {
// A file that cannot be opened gives an empty string, which then shows up as a difference from the
// embedded bytes.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Embedded : ::testing::Test {
  static void SetUpTestSuite() { qm_register_embedded(); }
};
}  // namespace

TEST_F(Embedded, EveryPageFileRoundTripsToItsSourceBytes) {
  fs::path ui = fs::path(QM_SOURCE_DIR) / "ui";
  size_t seen = 0;
  for (auto& e : fs::recursive_directory_iterator(ui)) {
    if (!e.is_regular_file()) continue;
    // Keys are paths relative to ui/ with a leading slash, so ui/js/store.mjs is looked up as
    // /js/store.mjs.
    std::string key = "/" + fs::relative(e.path(), ui).generic_string();
    auto got = qm::embedded::ui_file(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_TRUE(*got == slurp(e.path())) << key << " differs from its source (rebuild after editing ui/)";
    ++seen;
  }
  // The translation engine's worker, from the pinned npm package, under bergamot/.
  fs::path engine = fs::path(QM_SOURCE_DIR) / "node_modules/@browsermt/bergamot-translator/worker";
  for (const char* f : {"translator-worker.js", "bergamot-translator-worker.js", "bergamot-translator-worker.wasm"}) {
    auto got = qm::embedded::ui_file(std::string("/bergamot/") + f);
    ASSERT_TRUE(got.has_value()) << f;
    EXPECT_TRUE(*got == slurp(engine / f)) << f << " differs from the package's file";
    ++seen;
  }
  // The loops prove that each source is embedded; equal counts prove that nothing else is.
  EXPECT_EQ(seen, qm::embedded::ui_paths().size());
  EXPECT_GT(seen, 0u);
}

// Lookup is by exact key: a bare slash does not stand for index.html, case matters and dots are
// not resolved.
TEST_F(Embedded, UnknownPathsAreNotServed) {
  for (const char* p : {"/nope.html", "index.html", "/", "", "/../CMakeLists.txt", "/INDEX.HTML"})
    EXPECT_FALSE(qm::embedded::ui_file(p).has_value()) << p;
}

// Upper-case extensions count too, as a.PNG shows, and a path without one falls back to plain
// bytes.
TEST(ContentTypes, FollowTheExtension) {
  struct Row {
    const char* path;
    const char* type;
  } rows[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/js/store.mjs", "text/javascript; charset=utf-8"},
      {"/bergamot/bergamot-translator-worker.wasm", "application/wasm"},
      {"/bergamot/NOTICE.txt", "text/plain; charset=utf-8"},
      {"/img/a.PNG", "image/png"},
      {"/img/a.svg", "image/svg+xml"},
      {"/noext", "application/octet-stream"},
  };
  for (auto& r : rows) EXPECT_EQ(qm::embedded::content_type_for(r.path), r.type) << r.path;
}

TEST_F(Embedded, IconAtEverySizeIsAPng) {
  for (int n : {16, 24, 32, 48, 64, 128, 256}) {
    auto png = qm::embedded::icon_png(n);
    ASSERT_TRUE(png.has_value()) << n;
    ASSERT_GT(png->size(), 24u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // IHDR width and height, big-endian.
    auto be32 = [&](size_t off) {
      // The casts to uint8_t keep bytes from 0x80 up from turning negative and spoiling the sum.
      // Width starts at 16, after the 8-byte signature and the chunk's length and type; 256 is
      // stored as 00 00 01 00.
      return (uint8_t((*png)[off]) << 24) | (uint8_t((*png)[off + 1]) << 16) | (uint8_t((*png)[off + 2]) << 8) |
             uint8_t((*png)[off + 3]);
    };
    EXPECT_EQ(be32(16), uint32_t(n));
    EXPECT_EQ(be32(20), uint32_t(n));
  }
}
