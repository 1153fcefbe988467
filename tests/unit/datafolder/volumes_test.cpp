/*
 * Checks how mounted drives are read and how a path is tied to one: parsing the mount table,
 * finding a folder again on another drive, telling an unplugged drive's files from deleted ones,
 * and comparing paths. The tables are text written by the tests, while the folders and marker
 * files are real ones in temporary places. A drive is plugged in or out by changing the table
 * alone. The memory of mounts seen in this run is shared between calls, so the test that depends
 * on it clears it at its start and end.
 */
#include <gtest/gtest.h>

#include "env.h"
#include "platform/volumes.h"

namespace qm {
namespace {
namespace fs = std::filesystem;
using platform::find_on_other_drive;
using platform::parse_mountinfo;
using test::mount_line;
using test::write_text;

class VolumesTest : public test::DataFolderTest {};

// The tags before the lone dash vary in number, none for tmpfs and two for vfat here, so type and
// source have to be found from the dash and not by column. Escapes are octal: \040 is 32, a space,
// and \134 is 92, a backslash. The line without a dash is dropped, which leaves four, and the last
// one counts without a line break.
TEST_F(VolumesTest, ParsesMountinfoWithOptionalFieldsAndEscapes) {
  std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "35 22 8:17 / /media/me/My\\040Stick rw,nosuid shared:7 master:1 - vfat /dev/sdb1 rw\n"
      "36 22 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "broken line\n"
      "37 22 0:41 / /mnt/back\\134slash rw - fuseblk /dev/sdc1 rw";
  auto m = parse_mountinfo(text);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1].mount_point, "/media/me/My Stick");
  EXPECT_EQ(m[1].fstype, "vfat");
  EXPECT_EQ(m[1].source, "/dev/sdb1");
  EXPECT_EQ(m[2].fstype, "tmpfs");
  EXPECT_EQ(m[3].mount_point, "/mnt/back\\slash");
  EXPECT_EQ(m[3].fstype, "fuseblk");
}

// Under /run/media a root needs the user and the drive name, so /run/media/ann alone has none;
// under /mnt one name is enough. The test's media_ folder counts as a place for removable drives,
// but is no root itself.
TEST_F(VolumesTest, RemovableRoots) {
  struct Case {
    std::string path;
    std::optional<std::string> root;
  } cases[] = {
      {"/run/media/ann/USB/Quillmoor", "/run/media/ann/USB"},
      {"/run/media/ann", std::nullopt},
      {"/mnt/usb/a/b", "/mnt/usb"},
      {"/media/usb/data", "/media/usb"},
      {"/home/me/data", std::nullopt},
      {"relative/path", std::nullopt},
      {(media_ / "DRIVE" / "x").string(), (media_ / "DRIVE").string()},
      {media_.string(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = platform::removable_root(c.path);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.root) << c.path;
  }
}

TEST_F(VolumesTest, FindOnOtherDriveOnFixtureMountTables) {
  // Three drives; the folder was on OLD (now unplugged), NEW and LATER hold it with the marker.
  fs::path old_root = media_ / "OLD", a = media_ / "A-NEW", b = media_ / "B-LATER", net = media_ / "NET",
           ram = media_ / "RAM", noMarker = media_ / "EMPTY";
  // NET and RAM hold the marker as well, so in their cases nothing but the type in the mount table
  // can rule them out.
  for (auto r : {a, b, net, ram}) write_text(r / "Quillmoor" / "app-data.json", "{}");
  fs::create_directories(noMarker / "Quillmoor");
  fs::create_directories(a / "Dir" / "app-data.json");  // a folder, not a file: never a match
  fs::path wanted = old_root / "Quillmoor";

  struct Case {
    std::string name;
    std::string table;
    fs::path path;
    std::optional<fs::path> found;
  } cases[] = {
      {"first in byte order",
       mount_line(b.string()) + mount_line(a.string(), "exfat", "/dev/sdd1") + mount_line(noMarker.string()), wanted,
       a / "Quillmoor"},
      {"network, RAM and pseudo file systems are skipped",
       mount_line(net.string(), "nfs4", "server:/x") + mount_line(ram.string(), "tmpfs", "tmpfs") +
           mount_line(net.string() + "2", "cifs", "//srv/share"),
       wanted, std::nullopt},
      {"a block device with a network type is skipped", mount_line(net.string(), "nfs", "/dev/sde1"), wanted,
       std::nullopt},
      {"only one without the marker", mount_line(noMarker.string()), wanted, std::nullopt},
      {"the marker must be a file", mount_line(a.string()), old_root / "Dir", std::nullopt},
      {"the path's own root is not another drive", mount_line(a.string()), a / "Quillmoor", std::nullopt},
      {"a relative path", mount_line(a.string()), fs::path("Quillmoor"), std::nullopt},
      {"the drive root itself", mount_line(b.string()), old_root, std::nullopt},
  };
  write_text(b / "app-data.json", "{}");
  // Index 7 is the drive root case, so the order of the table above matters. The lost folder was
  // the root itself, nothing is left below it to append, and the answer is B's own root.
  cases[7].found = b;
  for (const auto& c : cases) {
    auto got = find_on_other_drive(c.path, "app-data.json", parse_mountinfo("1 0 8:1 / / rw - ext4 /dev/vda rw\n" + c.table));
    EXPECT_EQ(got, c.found) << c.name;
  }
  // A folder on the root file system is looked for under every other drive's root.
  fs::path home_like = dir_ / "home-data";
  // The leading slash has to go, since joining an absolute path onto b would give back that path
  // and lose b.
  auto rel = home_like.relative_path();
  write_text(b / rel / "app-data.json", "{}");
  EXPECT_EQ(find_on_other_drive(home_like, "app-data.json",
                                parse_mountinfo("1 0 8:1 / / rw - ext4 /dev/vda rw\n" + mount_line(b.string()))),
            b / rel);
}

// Where an unplugged drive's files are: away (kept as offline), not gone.
TEST_F(VolumesTest, AVolumeThatWentAwayKeepsItsFilesOffline) {
  // Mounts seen by earlier tests in the same process would otherwise count as seen in this run.
  platform::forget_seen_mounts();
  fs::path disk = dir_ / "srv-disk";  // a drive mounted outside the removable-media folders
  write_text(disk / "Videos" / "a.mp4", "v");
  fs::path file = disk / "Videos" / "gone.mp4";
  mounts(mount_line(disk.string()));
  // The table has to be read while the drive is in it, or there would be no sighting for the later
  // answers to rest on.
  auto now = platform::mount_table();
  EXPECT_FALSE(platform::volume_absent(file, now)) << "mounted: a file not there is gone";
  mounts("");  // unplugged while the app runs: the mount table named it in this run
  // The disk folder still exists and still holds a.mp4; just the table changed. So the answer
  // comes from the remembered mount and not from what is on disk.
  EXPECT_TRUE(platform::volume_absent(file, platform::mount_table()));
  EXPECT_TRUE(platform::volume_absent(disk / "Other" / "b.mp4", platform::mount_table()));
  mounts(mount_line(disk.string()));
  EXPECT_FALSE(platform::volume_absent(file, platform::mount_table())) << "back again";

  // A later start that never saw it mounted: its mount folder is there and empty.
  platform::forget_seen_mounts();
  mounts("");
  // mkdtemp writes the real name over the X letters in place, so pattern holds the made folder's
  // path afterwards.
  std::string pattern = (fs::temp_directory_path() / "qm-mnt-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  fs::path top = pattern;  // two levels below "/", like /srv/disk
  // With the sightings forgotten, the folders decide. For the first case the nearest folder that
  // exists is top, which is empty and high enough to be a mount folder; empty-here is empty too,
  // but lies deeper. gone.mp4, away a moment ago, now counts as gone because its folder holds
  // a.mp4.
  struct Case {
    const char* name;
    fs::path path;
    bool away;
  } cases[] = {
      {"the empty mount folder of an unplugged drive", top / "Videos" / "Chan" / "x.mp4", true},
      {"a folder deeper down that is empty", dir_ / "empty-here" / "x.mp4", false},
      {"a file whose folder holds other things", disk / "Videos" / "gone.mp4", false},
      {"a removable-media root not mounted", media_ / "STICK" / "Videos" / "x.mp4", true},
      {"a relative path", fs::path("Videos/x.mp4"), true},
  };
  fs::create_directories(dir_ / "empty-here");
  for (const auto& c : cases) EXPECT_EQ(platform::volume_absent(c.path, platform::mount_table()), c.away) << c.name;
  // One file in top is enough to turn the answer from away to gone.
  write_text(top / "note.txt", "x");
  EXPECT_FALSE(platform::volume_absent(top / "Videos" / "x.mp4", platform::mount_table())) << "not empty: gone";
  // top lies outside dir_, so the test removes it itself.
  fs::remove_all(top);
  platform::forget_seen_mounts();
}

// Trailing slashes don't count and links are followed, but case does count, even for paths that
// don't exist. The lone / has to survive the stripping of slashes and still equal itself.
TEST_F(VolumesTest, SamePath) {
  fs::create_directories(dir_ / "Data");
  fs::create_directory_symlink(dir_ / "Data", dir_ / "link");
  std::string d = (dir_ / "Data").string();
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {d, d + "/", true},
      {d + "///", d, true},
      {d, (dir_ / "data").string(), false},
      {"/media/x/Nowhere", "/media/x/nowhere", false},
      {"/media/x/Nowhere/", "/media/x/Nowhere", true},
      {(dir_ / "link").string(), d, true},
      {(dir_ / "link").string() + "/", d + "/", true},
      {d, (dir_ / "Other").string(), false},
      {"/", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace qm
