/*
 * Checks what the share actions answer and what reaches the clipboard, using real files in a
 * scratch folder and a recording clipboard held by the app. share_copy answers nothing on success
 * and a message key on failure, so the tests compare keys first and then the list of files the
 * clipboard took.
 */
#include "actions/share.h"

#include <gtest/gtest.h>

#include "core/recording_shell.h"
#include "fakes.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::actions {
namespace {

class ShareTest : public ::testing::Test {
 protected:
  // Registered under the interface type, while the fixture keeps the same object to read it back.
  void SetUp() override { app_->manage<platform::Clipboard>(clipboard_); }
  testing::ScratchDir dir_;
  AppHandle app_ = std::make_shared<App>(std::make_shared<RecordingShell>());
  std::shared_ptr<testing::RecordingClipboard> clipboard_ = std::make_shared<testing::RecordingClipboard>();
};

TEST_F(ShareTest, CopyPutsTheFileOnTheClipboard) {
  // The space, the parentheses and the ñ must arrive unchanged, not escaped as in a URI.
  const auto file = dir_ / "clip (1) ñ.mp4";
  testing::write_file(file, "x");
  EXPECT_EQ(share_copy(app_, file.string()), std::nullopt);
  ASSERT_EQ(clipboard_->files.size(), 1u);
  EXPECT_EQ(clipboard_->files[0], file);

  // The file is still there, so this key can come only from the clipboard.
  clipboard_->fail = true;
  EXPECT_EQ(share_copy(app_, file.string()), "ui.share.copy_failed");
}

TEST_F(ShareTest, MissingFilesAndFoldersAreNotFoundAndLeaveTheClipboardAlone) {
  // A file never made, a folder that exists, and an empty path.
  for (const auto& path : {(dir_ / "gone.mp4").string(), dir_.path().string(), std::string()}) {
    EXPECT_EQ(share_copy(app_, path), "ui.share.not_found") << path;
    EXPECT_EQ(share_reveal(app_, path), "ui.share.not_found") << path;
  }
  EXPECT_TRUE(clipboard_->files.empty());
}

TEST_F(ShareTest, RelativePathsAreRefusedEvenWhereTheyNameAFile) {
  const auto file = dir_ / "here.mp4";
  testing::write_file(file, "x");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  // Only the two calls run inside the changed folder, which is process-wide and must be put back
  // before dir_ goes.
  const auto copied = share_copy(app_, "here.mp4");
  const auto revealed = share_reveal(app_, "./here.mp4");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(copied, "ui.share.not_found");
  EXPECT_EQ(revealed, "ui.share.not_found");
  EXPECT_TRUE(clipboard_->files.empty());
}

TEST_F(ShareTest, CopyWithoutAClipboardFails) {
  const auto file = dir_ / "a.mp4";
  testing::write_file(file, "x");
  // An app that SetUp never touched, so it has no clipboard.
  auto bare = std::make_shared<App>(std::make_shared<RecordingShell>());
  EXPECT_EQ(share_copy(bare, file.string()), "ui.share.copy_failed");
}

TEST_F(ShareTest, DiscordWithoutAHandlerIsMissing) {
  // Nothing registered for the scheme in these data folders.
  testing::ScopedEnv data_home("XDG_DATA_HOME", (dir_ / "data").string());
  testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (dir_ / "system").string());
  testing::ScopedEnv config_home("XDG_CONFIG_HOME", (dir_ / "config").string());
  testing::ScopedEnv config_dirs("XDG_CONFIG_DIRS", (dir_ / "etc").string());
  EXPECT_EQ(share_discord(app_), "ui.share.discord_missing");
}

}  // namespace
}  // namespace brova::actions
