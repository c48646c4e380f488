#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/folders.h"

namespace brova::platform {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
  auto base = std::filesystem::temp_directory_path() / ("brova-folders-" + std::to_string(getpid()));
  std::filesystem::remove_all(base);
  auto dir = ensure_private_dir(base / "priv");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(std::filesystem::status(base / "priv").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::filesystem::create_directory_symlink(base / "priv", base / "link");
  EXPECT_FALSE(ensure_private_dir(base / "link"));
  EXPECT_FALSE(ensure_private_dir("relative"));
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace brova::platform
