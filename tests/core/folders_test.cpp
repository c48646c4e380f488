#include <gtest/gtest.h>

#include <filesystem>

#include "platform/folders.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::platform {
namespace {

using testing::ScopedEnv;

TEST(Folders, XdgVariablesNameTheFoldersAndRelativeOnesAreIgnored) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
    ScopedEnv data("XDG_DATA_HOME", "/tmp/data/");
    ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(config_dir().value(), "/tmp/cfg/brova");
    EXPECT_EQ(logs_dir().value(), "/tmp/data/brova/logs");
    EXPECT_EQ(cache_dir().value(), "/home/someone/.cache/brova");
  }
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(user_temp_dir().value(), "/var/tmp/brova-" + std::to_string(getuid()));
  }
}

TEST(Folders, PrivateFolderIsCreatedOwnerOnlyAndLinksAreRefused) {
  const testing::ScratchDir scratch;
  const auto& base = scratch.path();
  auto dir = ensure_private_dir(base / "priv");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(std::filesystem::status(base / "priv").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::filesystem::create_directory_symlink(base / "priv", base / "link");
  EXPECT_FALSE(ensure_private_dir(base / "link"));
  EXPECT_FALSE(ensure_private_dir("relative"));
}

}  // namespace
}  // namespace brova::platform
