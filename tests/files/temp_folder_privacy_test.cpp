// Whether a private folder of the program's keeps its privacy: made 0700 and
// kept so on a drive that keeps modes (even where a default ACL would give
// others more); never taken for private where the drive's modes come from
// its mount, whatever answer a change of mode gets there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/temp_folder.h"
#include "support/files.h"
#include "support/fuse_drive.h"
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
