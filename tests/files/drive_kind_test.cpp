/*
 * Checks which file names a drive can hold and how its kind is found, from plain strings up to
 * mounted sticks. The name rule and the lookup in the mount table are tested on text alone, so
 * they run on a machine without FUSE. The last test asks for the kind of real folders, then
 * compares the name rule with what an exFAT and a FAT stick do with the same sort of name.
 */
#include "files/drive_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/fuse_drive.h"
#include "support/scratch_dir.h"

namespace brova::files {
namespace {

using testing::FuseDrive;

// Appends whole units, so a multi-byte character is never cut; zero times gives an empty string.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(DriveNames, ALinuxDriveHoldsWhatFatDrivesCannot) {
  // The name is a std::string so that the last row can carry a NUL byte, which a C string would
  // end at. The length rows turn on 255 bytes: 251 + 4 is held, 252 + 4 is not, and a four-byte
  // character after 247 letters gives 247 + 4 + 4 = 255.
  const struct {
    std::string name;
    bool posix;
    bool fat;
  } cases[] = {
      {"clip.mp4", true, true},
      {"clip: final?.mp4", true, false},
      {"a*b.mp4", true, false},
      {"say \"hi\".mp4", true, false},
      {"<a>.mp4", true, false},
      {"a|b.mp4", true, false},
      {"a\\b.mp4", true, false},
      {"tab\there.mp4", true, false},
      {"del\x7f.mp4", true, false},
      {"c1\xC2\x85.mp4", true, false},  // U+0085
      {"clip.", true, false},
      {"clip ", true, false},
      {"aux.mp4", true, false},
      {"LPT1 .mp4", true, false},
      {"auxiliar.mp4", true, true},
      {"com10.mp4", true, true},
      {"caf\xC3\xA9 \xE6\x97\xA5.mp4", true, true},
      {"bad\xff.mp4", true, true},  // not UTF-8: the drive's own write decides
      {std::string(251, 'a') + ".mp4", true, true},
      // 255 bytes hold on both; 85 three-byte characters (255 UTF-16 units
      // with ".mp4") are too many bytes for a Linux drive too.
      {std::string(252, 'a') + ".mp4", false, false},
      {repeat("\xE6\x97\xA5", 85) + ".mp4", false, false},
      // A character outside the basic plane: 4 bytes, two UTF-16 units.
      {std::string(249, 'a') + "\xF0\x9F\x8E\xAC.mp4", false, false},
      {std::string(247, 'a') + "\xF0\x9F\x8E\xAC.mp4", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/b.mp4", false, false},
      {std::string("a\0b.mp4", 7), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drive_holds_name(c.name, DriveKind::posix), c.posix) << c.name;
    EXPECT_EQ(drive_holds_name(c.name, DriveKind::fat_family), c.fat) << c.name;
  }
}

// No value means that the type name does not settle the kind: a bare "fuseblk" does not say which
// file system is behind it, and "fuse.vfat.x" shows that the part after "fuse." must match as a
// whole.
TEST(DriveKinds, TypeNamesAndTheMountTable) {
  const struct {
    const char* type;
    std::optional<DriveKind> kind;
  } types[] = {
      {"vfat", DriveKind::fat_family},      {"msdos", DriveKind::fat_family},
      {"exfat", DriveKind::fat_family},     {"ntfs3", DriveKind::fat_family},
      {"fuse.exfat", DriveKind::fat_family}, {"fuseblk.ntfs-3g", DriveKind::fat_family},
      {"fuse.fusefat", DriveKind::fat_family}, {"fuseblk", std::nullopt},
      {"fuse", std::nullopt},               {"fuse.sshfs", std::nullopt},
      {"ext4", std::nullopt},               {"fuse.vfat.x", std::nullopt},
  };
  for (const auto& c : types) EXPECT_EQ(kind_of_type_name(c.type), c.kind) << c.type;

  // A mount is found by the major:minor pair in the third field. The optional fields before " - "
  // vary in number, none for 0:40 and two for 8:17, so the type and source must be counted from
  // that separator. The doubled backslash puts a literal \040 in the text, the table's octal
  // escape for a space.
  const std::string mountinfo =
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "45 22 0:40 / /media/me/My\\040Stick rw,nosuid,nodev - fuse.fusefat fusefat rw,user_id=0\n"
      "46 22 8:17 / /media/me/DISK rw,nosuid master:3 propagate_from:1 - fuseblk /dev/sdb1 rw\n"
      "47 22 7:0 / /short rw\n";  // no separator: skipped
  const auto fat = find_mount(mountinfo, 0, 40);
  ASSERT_TRUE(fat);
  EXPECT_EQ(fat->type, "fuse.fusefat");
  const auto disk = find_mount(mountinfo, 8, 17);
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->type, "fuseblk");
  EXPECT_EQ(disk->source, "/dev/sdb1");
  EXPECT_FALSE(find_mount(mountinfo, 7, 0));
  // The numbers are compared whole: 8:1 must not match the line for 8:17.
  EXPECT_FALSE(find_mount(mountinfo, 8, 1));
  EXPECT_EQ(find_mount("9 1 0:5 / /x\\011y rw - tmpfs a\\040b rw\n", 0, 5)->source, "a b");
}

// The drives as a desktop mounts them: a folder on this machine's own file
// system holds any name, a FAT or exFAT stick the FAT family's names only,
// and what the drive itself refuses agrees.
TEST(DriveKinds, RealDrivesMountedThroughFuse) {
  testing::ScratchDir home;
  EXPECT_EQ(drive_kind(home.path()), DriveKind::posix);
  // A path that does not exist yet still gets a kind, not an error.
  EXPECT_EQ(drive_kind(home / "missing"), DriveKind::posix);

  int mounted = 0;
  for (auto format : {FuseDrive::Format::exfat, FuseDrive::Format::fat}) {
    FuseDrive drive(format);
    // Each format is tried on its own, so a machine that can mount just one of them still tests
    // that one.
    if (!drive.mounted()) continue;
    ++mounted;
    SCOPED_TRACE(format == FuseDrive::Format::exfat ? "exFAT" : "FAT");
    std::filesystem::create_directory(drive.path() / "Videos");
    EXPECT_EQ(drive_kind(drive.path()), DriveKind::fat_family);
    EXPECT_EQ(drive_kind(drive.path() / "Videos"), DriveKind::fat_family);
    // A plain name is written first to show that the stick takes files, so that the absence
    // checked below comes from the name and not from a drive that refuses every write.
    testing::write_file(drive.path() / "Videos" / "clip final.mp4", "x");
    EXPECT_EQ(testing::read_file(drive.path() / "Videos" / "clip final.mp4"), "x");
    // The stick refuses what the rule refuses.
    testing::write_file(drive.path() / "Videos" / "clip: final?.mp4", "x");
    EXPECT_FALSE(std::filesystem::exists(drive.path() / "Videos" / "clip: final?.mp4"));
  }
  if (mounted == 0) GTEST_SKIP() << "no FUSE, loop device or FAT tools here";
}

}  // namespace
}  // namespace brova::files
