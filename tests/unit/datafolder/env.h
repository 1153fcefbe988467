// Shared set-up of the data-folder tests: a private folder per test, a
// private trash and configuration folder, and a mount table of the test's own.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/invocation.h"

namespace qm::test {

inline std::string read_text(const std::filesystem::path& p) {
  auto t = platform::read_file(p);
  return t ? *t : "<missing>";
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string app_data_json(const json& storage, std::uint64_t saved = 1) {
  json doc = {{"about", "x"}, {"saved", saved}, {"storage", storage}, {"version", 1}};
  return doc.dump(2);
}

// One mountinfo line for a mount point with a file-system type and source.
std::string mount_line(const std::string& mount_point, const std::string& fstype = "ext4",
                       const std::string& source = "/dev/sdb1");

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The mount table the code under test sees: "/" plus these lines.
  void mounts(const std::string& extra_lines);
  // Files in the private trash, by name.
  std::vector<std::string> trashed() const;

  std::filesystem::path dir_;     // everything of this test
  std::filesystem::path config_;  // the application data folder
  std::filesystem::path media_;   // the test's removable-media parent
};

}  // namespace qm::test
