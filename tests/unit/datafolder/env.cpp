/*
 * Gives the data-folder tests an environment of their own, so that nothing touches the real trash,
 * configuration or mounts. A global environment sets one private data home before the first test;
 * the fixture then makes a folder per test and feeds the volume code a mount table from a shared
 * string. TearDown undoes what would otherwise leak into the next test.
 */
#include "env.h"

#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "platform/volumes.h"

namespace fs = std::filesystem;

namespace qm::test {
namespace {

// Before anything asks GIO where the trash is: one private data home for the run.
struct TrashHome : ::testing::Environment {
  void SetUp() override {
    root = fs::temp_directory_path() / ("qm-df-run-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};
// Registered during static initialisation, before the tests are run. GoogleTest takes ownership
// and deletes the object.
[[maybe_unused]] auto* const kTrashHome = ::testing::AddGlobalTestEnvironment(new TrashHome);

// The installed source holds this same string, so mounts() can plug or unplug a drive in the
// middle of a test without installing it again.
std::shared_ptr<std::string> g_mounts = std::make_shared<std::string>();

}  // namespace

std::string mount_line(const std::string& mount_point, const std::string& fstype, const std::string& source) {
  std::string escaped;
  for (char c : mount_point) {
    // A mount table separates fields with spaces, so "MY STICK" has to be written as MY\040STICK.
    if (c == ' ') escaped += "\\040";
    else escaped += c;
  }
  return "100 1 8:17 / " + escaped + " rw,relatime shared:1 - " + fstype + " " + source + " rw\n";
}

void DataFolderTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  dir_ = fs::temp_directory_path() / ("qm-df-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  config_ = dir_ / "config" / "com.quillmoor.app";
  media_ = dir_ / "media";
  fs::create_directories(media_);
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  platform::set_extra_media_parents(std::vector<fs::path>{media_});
  mounts("");
  platform::set_mount_table_source([m = g_mounts] { return std::optional<std::string>(*m); });
}

void DataFolderTest::TearDown() {
  platform::set_mount_table_source(nullptr);
  fs::remove_all(dir_);
  const char* data = std::getenv("XDG_DATA_HOME");
  // The data home is shared by the whole run; without this, trashed() would list files from
  // earlier tests.
  if (data) fs::remove_all(fs::path(data) / "Trash");
}

void DataFolderTest::mounts(const std::string& extra_lines) {
  *g_mounts = "1 0 254:0 / / rw,relatime - ext4 /dev/vda rw\n" + extra_lines;
}

std::vector<std::string> DataFolderTest::trashed() const {
  std::vector<std::string> out;
  const char* data = std::getenv("XDG_DATA_HOME");
  std::error_code ec;
  // Before anything is trashed the folder does not exist; the error code then ends the loop and
  // the list stays empty.
  for (fs::directory_iterator it(fs::path(data) / "Trash" / "files", ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qm::test
