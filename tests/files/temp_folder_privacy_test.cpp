// Whether a private folder of the program's keeps its privacy: made 0700 and
// kept so on a drive that keeps modes (even where a default ACL would give
// others more); never taken for private where the drive's modes come from
// its mount, whatever answer a change of mode gets there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/temp_folder.h"
#include "files/temp_output.h"
#include "support/files.h"
#include "support/fuse_drive.h"
#include "support/other_user.h"
#include "support/scratch_dir.h"

namespace brova::files {
namespace {
namespace fs = std::filesystem;
using testing::FuseDrive;

int mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

// Whether a private folder made in `parent` keeps its privacy; expects the
// folder made (the drive takes it) and its mode where it does.
bool made_private_in(const fs::path& parent) {
  auto opened = FolderHandle::open(parent);
  EXPECT_TRUE(opened.ok()) << parent;
  if (!opened) return false;
  auto folder = TempFolder::create(*opened, "clip", {});
  EXPECT_TRUE(folder.ok()) << parent;
  if (!folder) return false;
  if (folder->keeps_privacy()) {
    EXPECT_EQ(mode_of(folder->listed_path()), 0700);
  }
  return folder->keeps_privacy();
}

TEST(TempFolderPrivacy, KeptWhereTheDriveKeepsModesEvenUnderADefaultAcl) {
  testing::ScratchDir dir;
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0777));
  EXPECT_TRUE(made_private_in(shared));
  // A default ACL gives every new folder here write access for all.
  if (std::system(("setfacl -d -m o::rwx,g::rwx,m::rwx " + testing::shell_quoted(shared.string()) +
                   " >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "no ACLs here (setfacl is in scripts/packages-test.txt)";
  }
  EXPECT_TRUE(made_private_in(shared));
}

// In a folder open to all, another user renames the folder just made away
// and puts an empty folder of his own at its name before it is opened: the
// program refuses it, and leaves it where it is.
TEST(TempFolderPrivacy, AnotherUsersFolderSwappedInIsRefusedAndLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  testing::ScratchDir dir;
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0777));
  std::string swapped;
  set_folder_made_seam([&](int parent_fd, const std::string& name) {
    ASSERT_EQ(::renameat(parent_fd, name.c_str(), parent_fd, (name + ".moved").c_str()), 0);
    ASSERT_EQ(::mkdirat(parent_fd, name.c_str(), 0777), 0);
    ASSERT_EQ(::fchownat(parent_fd, name.c_str(), 65534, 65534, AT_SYMLINK_NOFOLLOW), 0);
    swapped = name;
  });
  auto opened = FolderHandle::open(shared);
  ASSERT_TRUE(opened.ok());
  auto folder = TempFolder::create(*opened, "clip", {});
  set_folder_made_seam({});
  ASSERT_FALSE(swapped.empty());
  EXPECT_FALSE(folder.ok());
  struct stat st {};
  ASSERT_EQ(::lstat((shared / swapped).c_str(), &st), 0) << "the other user's folder was removed";
  EXPECT_EQ(st.st_uid, 65534u);
}

// On a drive whose modes come from its mount every folder shows our owner:
// another user who swaps a folder holding his file in before the one just
// made is opened gets it refused, and his file stays.
TEST(TempFolderPrivacy, AFolderSwappedInOnADriveWithoutModesIsRefusedAndLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  for (const auto format : {FuseDrive::Format::ntfs, FuseDrive::Format::exfat}) {
    FuseDrive drive(format, FuseDrive::Access::open_to_all);
    if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
    fs::permissions(drive.path().parent_path(), fs::perms(0755));  // the other user reaches the stick
    std::string swapped;
    set_folder_made_seam([&](int, const std::string& name) {
      swapped = name;
      ASSERT_TRUE(testing::as_other_user_or_self(R"(cd "$1" && mv "$2" "$2.moved" && mkdir "$2" && printf 'his' > "$2/his.txt")",
                                                 {drive.path().string(), name}));
    });
    {
      auto opened = FolderHandle::open(drive.path());
      ASSERT_TRUE(opened.ok());
      auto folder = TempFolder::create(*opened, "clip", {});
      set_folder_made_seam({});
      ASSERT_FALSE(swapped.empty());
      EXPECT_FALSE(folder.ok());
    }  // a folder taken for ours is emptied here
    EXPECT_EQ(testing::read_file(drive.path() / swapped / "his.txt"), "his");
  }
}

// On a drive open to all, another user puts a file of his own at the name
// of the crossing copy inside the folder just made: the copy is never
// written into his file.
TEST(TempFolderPrivacy, TheCrossingFileIsMadeAnewOrNotAtAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  FuseDrive drive(FuseDrive::Format::ntfs, FuseDrive::Access::open_to_all);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  fs::permissions(drive.path().parent_path(), fs::perms(0755));  // the other user reaches the stick
  std::string made;
  set_folder_made_seam([&](int, const std::string& name) {
    made = name;
    ASSERT_TRUE(testing::as_other_user_or_self(R"(printf 'his' > "$1/clip.brova-tmp.mp4")",
                                               {(drive.path() / name).string()}));
  });
  auto opened = FolderHandle::open(drive.path());
  ASSERT_TRUE(opened.ok());
  auto copy = TempOutput::create(*opened, "clip.brova-tmp.mp4", {});
  set_folder_made_seam({});
  ASSERT_FALSE(made.empty());
  EXPECT_FALSE(copy.ok());
  // Gone with the folder made, or still his.
  if (fs::exists(drive.path() / made / "clip.brova-tmp.mp4")) {
    EXPECT_EQ(testing::read_file(drive.path() / made / "clip.brova-tmp.mp4"), "his");
  }
}

TEST(TempFolderPrivacy, NeverWhereTheMountGivesTheModes) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  struct Case {
    const char* name;
    FuseDrive::Format format;
    FuseDrive::Access access;
  };
  for (const Case& c : {Case{"NTFS as ntfs-3g mounts it", FuseDrive::Format::ntfs, FuseDrive::Access::open_to_all},
                        Case{"NTFS umask 022", FuseDrive::Format::ntfs, FuseDrive::Access::users_own},
                        Case{"exFAT umask 000", FuseDrive::Format::exfat, FuseDrive::Access::open_to_all},
                        Case{"exFAT umask 022", FuseDrive::Format::exfat, FuseDrive::Access::users_own}}) {
    SCOPED_TRACE(c.name);
    FuseDrive drive(c.format, c.access);
    if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
    EXPECT_FALSE(made_private_in(drive.path()));
  }
}

}  // namespace
}  // namespace brova::files
