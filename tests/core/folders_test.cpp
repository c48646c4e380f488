#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/folders.h"
#include "support/files.h"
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
    const testing::ScratchDir scratch;
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", scratch.path().c_str());
    EXPECT_EQ(user_temp_dir().value(), scratch.path() / ("brova-" + std::to_string(getuid())));
  }
}

// Without XDG_RUNTIME_DIR the shared temporary folder may already hold a
// "brova-<uid>" of another user (or a link): it is never used, and the
// program still gets a private folder of its own.
TEST(Folders, ATakenTemporaryFolderIsReplacedByAFreshPrivateOne) {
  const testing::ScratchDir scratch;
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmp("TMPDIR", scratch.path().c_str());
  const auto taken = scratch.path() / ("brova-" + std::to_string(getuid()));
  const auto elsewhere = scratch.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  if (getuid() == 0) {
    std::filesystem::create_directory(taken);
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  } else {
    std::filesystem::create_directory_symlink(elsewhere, taken);
  }
  auto dir = user_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_NE(*dir, taken);
  EXPECT_EQ(dir->parent_path(), scratch.path());
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(user_temp_dir().value(), *dir);  // the same one for the whole run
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

  // Missing folders above are made owner-only too; a looser leaf is tightened.
  ASSERT_TRUE(ensure_private_dir(base / "a" / "b" / "c"));
  for (const auto& made : {base / "a", base / "a" / "b", base / "a" / "b" / "c"})
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all) << made;
  std::filesystem::permissions(base / "a" / "b" / "c", std::filesystem::perms(0755));
  ASSERT_TRUE(ensure_private_dir(base / "a" / "b" / "c"));
  EXPECT_EQ(std::filesystem::status(base / "a" / "b" / "c").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// In a shared base (a 1777 RAM disk) another user may take the program's
// names first: a link to a folder of the user's, a folder or a file of his
// own. Each part is refused with a text naming it and why; nothing behind
// it is touched, and a folder of ours that is too open is tightened.
TEST(OwnFolders, EveryPartBelowTheBaseIsTheUsersOwnAndNoLink) {
  namespace fs = std::filesystem;
  const testing::ScratchDir scratch;
  const fs::path shared = scratch.path() / "shm";
  const fs::path mine = scratch.path() / "mine";
  ScopedEnv cache("XDG_CACHE_HOME", shared.c_str());
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* refused;  // the part and the cause named, or null: opened
  };
  const Case cases[] = {
      {"a link at brova", [&] { fs::create_directory_symlink(mine, shared / "brova"); }, "/shm/brova es un enlace"},
      {"a link at preview",
       [&] {
         fs::create_directory(shared / "brova");
         fs::create_directory_symlink(mine / "preview", shared / "brova" / "preview");
       },
       "/shm/brova/preview es un enlace"},
      {"a file at brova", [&] { testing::write_file(shared / "brova", "x"); }, "/shm/brova no es una carpeta"},
      {"another user's folder",
       [&] {
         fs::create_directory(shared / "brova");
         if (::geteuid() == 0) ASSERT_EQ(::chown((shared / "brova").c_str(), 65534, 65534), 0);
         else fs::permissions(shared / "brova", fs::perms(0777));  // cannot give it away: at least too open
       },
       ::geteuid() == 0 ? "/shm/brova es de otro usuario" : nullptr},
      {"our folder, open to all",
       [&] {
         fs::create_directory(shared / "brova");
         fs::permissions(shared / "brova", fs::perms(0777));
       },
       nullptr},
      {"nothing yet", [] {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(shared);
    fs::remove_all(mine);
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    fs::create_directories(mine / "preview");
    testing::write_file(mine / "preview" / "kept.txt", "the user's");
    c.plant();
    auto opened = open_own_folder(OwnBase::cache, "preview");
    if (c.refused) {
      ASSERT_FALSE(opened);
      EXPECT_NE(opened.error().find(c.refused), std::string::npos) << opened.error();
    } else {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(opened->path, shared / "brova" / "preview");
      for (const auto& part : {shared / "brova", shared / "brova" / "preview"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(part.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << part;
      }
    }
    EXPECT_EQ(testing::read_file(mine / "preview" / "kept.txt"), "the user's");
  }
}

}  // namespace
}  // namespace brova::platform
