// Unpacking against its bounds: a zip bomb is refused from what it states before a
// byte is written, and one whose entries lie about their sizes stops at what they state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "fakes/temp_tree.h"
#include "fakes/zip_bomb.h"
#include "platform/archive.h"

namespace fs = std::filesystem;
using qm::platform::UnpackLimits;
using qm::platform::unpack_archive;

namespace {

constexpr unsigned long long kMiB = 1024ull * 1024;

// Bytes the folder takes (or would, without holes), and its files.
struct Use {
  unsigned long long disk = 0, files = 0;
};
Use use_of(const fs::path& dir) {
  Use u;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    // A file written with holes counts at its whole length.
    u.disk += std::max(static_cast<unsigned long long>(st.st_blocks) * 512, static_cast<unsigned long long>(st.st_size));
    if (S_ISREG(st.st_mode)) ++u.files;
  }
  return u;
}

fs::path write_archive(const qm::test::TempTree& t, const std::string& name, const std::string& bytes) {
  fs::path p = t.path(name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

UnpackLimits package_limits() {
  UnpackLimits l;
  l.plain_only = true;
  l.max_bytes = 512 * kMiB;
  l.max_entries = 20000;
  return l;
}

}  // namespace

TEST(Unpack, A2GiBZipBombIsRefusedWithUnder64MiBOfScratch) {
  qm::test::TempTree t;
  struct Case {
    const char* what;
    std::uint32_t stated;  // each entry's stated size; the data is 128 MiB each
    const char* error_start;
    unsigned long long most_written;
  } cases[] = {
      // Sixteen entries of 128 MiB that say so: refused from the central directory, nothing written.
      {"honest sizes", static_cast<std::uint32_t>(128 * kMiB), "the archive unpacks to more than it may", 0},
      // The same data said to be 1 MiB an entry: the first entry stops at its stated size.
      {"lying sizes", static_cast<std::uint32_t>(kMiB), "the archive's entry is larger than it says: ", 2 * kMiB},
  };
  for (const Case& c : cases) {
    const std::string zip = qm::fakes::zip_of_zeros(16, static_cast<std::uint32_t>(128 * kMiB), c.stated);
    ASSERT_LT(zip.size(), 4 * kMiB) << c.what;
    fs::path archive = write_archive(t, std::string(c.what) + ".zip", zip);
    fs::path dest = t.path(std::string(c.what) + "-x");
    fs::create_directories(dest);
    auto e = unpack_archive(archive, dest, package_limits());
    ASSERT_TRUE(e.has_value()) << c.what;
    EXPECT_EQ(e->rfind(c.error_start, 0), 0u) << c.what << ": " << *e;
    const Use u = use_of(dest);
    EXPECT_LE(u.disk, c.most_written) << c.what;
    EXPECT_LT(u.disk + zip.size(), 64 * kMiB) << c.what;
    if (c.most_written == 0) {
      EXPECT_EQ(u.files, 0u) << c.what;
    }
  }
}

TEST(Unpack, WithinItsBoundsAnArchiveUnpacksWholeAndWithoutBoundsAsBefore) {
  qm::test::TempTree t;
  const std::string zip = qm::fakes::zip_of_zeros(3, static_cast<std::uint32_t>(2 * kMiB), static_cast<std::uint32_t>(2 * kMiB));
  fs::path archive = write_archive(t, "small.zip", zip);
  for (bool bounded : {true, false}) {
    fs::path dest = t.path(bounded ? "bounded" : "free");
    fs::create_directories(dest);
    EXPECT_EQ(unpack_archive(archive, dest, bounded ? package_limits() : UnpackLimits{}), std::nullopt);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fs::file_size(dest / "fill" / (std::to_string(i) + ".bin")), 2 * kMiB);
  }
  // A bound of 5 MiB: the third entry's stated size passes it, so nothing is written.
  UnpackLimits tight = package_limits();
  tight.max_bytes = 5 * kMiB;
  fs::path dest = t.path("tight");
  fs::create_directories(dest);
  EXPECT_EQ(unpack_archive(archive, dest, tight), "the archive unpacks to more than it may");
  EXPECT_EQ(use_of(dest).files, 0u);
  // Too many entries, counted before anything is written too.
  UnpackLimits few = package_limits();
  few.max_entries = 2;
  fs::path dest2 = t.path("few");
  fs::create_directories(dest2);
  EXPECT_EQ(unpack_archive(archive, dest2, few), "the archive holds too many entries");
  EXPECT_EQ(use_of(dest2).files, 0u);
}
