/*
 * Checks that a folder the user has set is returned as it stands and that an empty setting gives
 * an absolute "Brova Clips" path, with the home and configuration variables pointed at a scratch
 * directory.
 */
#include "clips/clips_folder.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::clips {
namespace {

TEST(ClipsFolder, SettingElseVideosPlusBrovaClips) {
  EXPECT_EQ(clips_folder("/data/my clips"), std::filesystem::path("/data/my clips"));
  testing::ScratchDir home;
  testing::ScopedEnv env_home("HOME", home.path().string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  auto folder = clips_folder("");
  EXPECT_EQ(folder.filename(), "Brova Clips");
  EXPECT_TRUE(folder.is_absolute());
  EXPECT_FALSE(std::filesystem::exists(folder));  // nothing is created
}

}  // namespace
}  // namespace brova::clips
