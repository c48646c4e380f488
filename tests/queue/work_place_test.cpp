// Where the work of an export happens: for a drive that gives nobody
// privacy, the user's own work folder, reached part by part from the cache
// base and never through a link.
#include "queue/work_place.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/fuse_drive.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::queue {
namespace {
namespace fs = std::filesystem;
using testing::FuseDrive;

TEST(WorkPlace, NeverWorksThroughALinkedCacheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  FuseDrive drive(FuseDrive::Format::ntfs, FuseDrive::Access::open_to_all);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  testing::ScratchDir home;
  testing::ScopedEnv cache("XDG_CACHE_HOME", (home / "cache").string());
  const auto place = [&] { return open_work_place(drive.path() / "clip.mp4", {}); };
  auto usual = place();
  ASSERT_TRUE(usual) << usual.error();
  ASSERT_TRUE(usual->works_elsewhere());

  // The program's "brova" folder a link to a folder of the user's.
  fs::create_directories(home / "users" / "trabajo");
  fs::rename(home / "cache" / "brova", home / "cache" / "moved");
  fs::create_directory_symlink(home / "users", home / "cache" / "brova");
  auto linked = place();
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().starts_with(kNoPrivateWorkKey)) << linked.error();
}

}  // namespace
}  // namespace brova::queue
