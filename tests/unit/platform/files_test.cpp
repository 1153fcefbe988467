/*
 * Runs the file helpers against real temporary folders. write_file_atomic returns an error text on
 * failure and nothing on success, which is why success is asserted as has_value being false. The
 * sweep for leftovers goes by file name alone among plain files, so its table marks out which
 * names may be deleted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace {
// mkdtemp writes the unique name over the X characters, so the template must be a writable array
// and not a pointer to a literal.
fs::path temp_dir() {
  char tmpl[] = "/tmp/qm-files-XXXXXX";
  return fs::path(mkdtemp(tmpl));
}
}  // namespace

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporaries) {
  fs::path d = temp_dir();
  fs::path f = d / "sources.json";
  ASSERT_FALSE(qm::platform::write_file_atomic(f, "first").has_value());
  ASSERT_FALSE(qm::platform::write_file_atomic(f, "second, longer text").has_value());
  EXPECT_EQ(qm::platform::read_file(f).value(), "second, longer text");
  // The iterator lists dot files as well, so a temporary left beside the target would make this 2.
  size_t n = 0;
  for (auto& e : fs::directory_iterator(d)) {
    (void)e;
    ++n;
  }
  EXPECT_EQ(n, 1u);
  fs::remove_all(d);
}

TEST(AtomicWrite, ConcurrentWritersNeverInterleave) {
  fs::path d = temp_dir();
  fs::path f = d / "window.json";
  std::vector<std::thread> ts;
  // Each thread writes a single letter, a to h, so a whole file from any of them holds one letter
  // throughout, and a mix of two writers would hold more.
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    ts.emplace_back([&, i] {
      std::string body(100000, static_cast<char>('a' + i));
      for (int k = 0; k < 10; ++k) ASSERT_FALSE(qm::platform::write_file_atomic(f, body).has_value());
    });
  }
  for (auto& t : ts) t.join();
  std::string got = qm::platform::read_file(f).value();
  // The length catches a file cut short, which the one-letter check below would let through.
  ASSERT_EQ(got.size(), 100000u);
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);
  fs::remove_all(d);
}

TEST(AtomicWrite, DoesNotWriteThroughALinkedTemporaryAndFailsInAMissingFolder) {
  fs::path d = temp_dir();
  // A missing parent folder is an error; it is not created on the way.
  EXPECT_TRUE(qm::platform::write_file_atomic(d / "nope" / "x.json", "x").has_value());
  // A symlink in place of the target is replaced, not followed.
  fs::path outside = d / "outside.txt";
  qm::platform::write_file_atomic(outside, "keep");
  fs::create_symlink(outside, d / "look.json");
  ASSERT_FALSE(qm::platform::write_file_atomic(d / "look.json", "{}").has_value());
  EXPECT_EQ(qm::platform::read_file(outside).value(), "keep");
  EXPECT_FALSE(fs::is_symlink(d / "look.json"));
  fs::remove_all(d);
}

TEST(Folders, FollowXdgThenHome) {
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(qm::platform::app_data_dir().value(), fs::path("/x/config/com.quillmoor.app"));
  EXPECT_EQ(qm::platform::local_data_dir().value(), fs::path("/x/data/com.quillmoor.app"));
  unsetenv("XDG_CONFIG_HOME");
  // A relative XDG path is ignored and the folder under HOME is used, so data never lands relative
  // to wherever the program was started.
  setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(qm::platform::app_data_dir().value(), fs::path("/home/u/.config/com.quillmoor.app"));
  EXPECT_EQ(qm::platform::local_data_dir().value(), fs::path("/home/u/.local/share/com.quillmoor.app"));
  // With neither XDG_CONFIG_HOME nor HOME there is no base to build on, and the answer is empty
  // instead of a guessed path. The environment belongs to the whole process, so all three
  // variables stay unset after this test.
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(qm::platform::app_data_dir().has_value());
}

TEST(AtomicWrite, FailuresAreTheSystemsOwnWords) {
  fs::path d = temp_dir();
  auto err = qm::platform::write_file_atomic(d / "missing" / "look.json", "{}");
  ASSERT_TRUE(err.has_value());
  // The text is the system's message alone, with no path or prefix added.
  EXPECT_EQ(*err, "No such file or directory");
  fs::remove_all(d);
}

TEST(AtomicWrite, LeftoversOfKilledWritesGoAndNothingElse) {
  fs::path d = temp_dir();
  fs::path outside = temp_dir();
  // Plain files: an atomic write would itself tidy its own path's leftovers.
  auto make = [](const fs::path& p) { std::ofstream(p) << "x"; };
  // A leftover is a dot, the target's name, a dot, up to sixteen lower-case hex digits and .tmp.
  // The name may hold dots itself: in .a.b.c.9.tmp the target is a.b.c and the random part is 9.
  // Each false row breaks one part of that pattern, so loosening the match would delete a file it
  // should keep.
  struct Row {
    const char* name;
    bool removed;
  } rows[] = {
      {".sources.json.1a2b3c4d5e6f7a8b.tmp", true},
      {".window.json.0.tmp", true},
      {".look.json.ffffffffffffffff.tmp", true},
      {".a.b.c.9.tmp", true},
      {"sources.json", false},
      {".sources.json.tmp", false},             // no random part
      {".sources.json.xyz.tmp", false},         // not hex
      {".sources.json.1A2B.tmp", false},        // the writer uses lower case
      {".sources.json.1ffffffffffffffff.tmp", false},  // longer than 64 bits
      {"sources.json.1a2b.tmp", false},         // no leading dot
      {"..1a2b.tmp", false},                    // no name
      {".sources.json.1a2b.tmp.bak", false},
      {".sources.json.1a2b.TMP", false},
  };
  for (const auto& r : rows) make(d / r.name);
  // Links and folders of the pattern stay, and so does what a link points at.
  make(outside / "precious.json");
  fs::create_symlink(outside / "precious.json", d / ".link.json.abc.tmp");
  fs::create_directory(d / ".folder.json.abc.tmp");
  fs::create_directory(d / "sub");
  make(d / "sub" / ".deeper.json.abc.tmp");

  // Four is the number of rows marked removed; the link, the folder and the file in sub match by
  // name but are not counted, as the sweep takes plain files of this one folder.
  EXPECT_EQ(qm::platform::remove_atomic_write_leftovers(d), 4u);
  for (const auto& r : rows) EXPECT_EQ(fs::exists(d / r.name), !r.removed) << r.name;
  EXPECT_TRUE(fs::is_symlink(d / ".link.json.abc.tmp"));
  EXPECT_TRUE(fs::exists(outside / "precious.json"));
  EXPECT_TRUE(fs::is_directory(d / ".folder.json.abc.tmp"));
  EXPECT_TRUE(fs::exists(d / "sub" / ".deeper.json.abc.tmp"));
  // A folder that does not exist counts as nothing to remove, not as a failure.
  EXPECT_EQ(qm::platform::remove_atomic_write_leftovers(d / "missing"), 0u);
  fs::remove_all(d);
  fs::remove_all(outside);
}
