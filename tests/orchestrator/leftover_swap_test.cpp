// A task killed mid-run leaves its private folder listed. Another user,
// before the next start, renames that folder away and renames a folder of
// the user's to its name: the next start's clean-up leaves the user's
// folder whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "files/file_identity.h"
#include "files/temp_folder.h"
#include "killed_helper.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/list_folder.h"
#include "support/other_user.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kShareVariable = "BROVA_LEFTOVER_SHARE";

// Whether the job's work is in a private folder: something besides its
// marker. The privacy probe made before the work is listed and removed
// again while empty.
bool holds_work(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().string().starts_with(files::kFolderMarkerPrefix)) return true;
  }
  return false;
}

std::optional<fs::path> private_folder_in(const fs::path& share) {
  std::error_code error;
  for (fs::directory_iterator entry(share, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().starts_with(".out.brova-tmp.") && holds_work(entry->path()))
      return entry->path();
  }
  return std::nullopt;
}

// Run in a child by the test below: a conversion into the share with the
// tools beside the share (they read the input at its own pace); once the job's private
// folder is made and listed, prints where it and the list are, and goes on
// until it is killed.
TEST(LeftoverHelper, ConvertIntoTheShareUntilKilled) {
  const char* share_text = std::getenv(kShareVariable);
  if (!share_text) GTEST_SKIP() << "helper of AFolderSwappedInUnderTheListedNameIsLeftWhole";
  const fs::path share = share_text;
  testing::TaskHarness h{share.parent_path() / "tools"};
  std::jthread reporter([&] {
    for (;;) {
      const auto folder = private_folder_in(share);
      const fs::path list = h.t.app->state<files::PendingTemps>()->list_path;
      if (folder && h.pending_list().find(folder->string()) != std::string::npos) {
        std::printf("folder=%s\nlist=%s\nhome=%s\n", folder->c_str(), list.c_str(), h.t.home.path().c_str());
        std::fflush(stdout);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  h.run_here(tasks::ConvertRequest{(share / "in.mp4").string(), false}, share / "out.mkv", {});
  ADD_FAILURE() << "the task ended before it was killed";
}

// In a share open to all without the sticky bit, and in a folder of the
// other user's inside a sticky share.
TEST(LeftoverSwap, AFolderSwappedInUnderTheListedNameIsLeftWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kOther = 65534;
  for (const bool sticky : {false, true}) {
    SCOPED_TRACE(sticky ? "1777" : "0777");
    testing::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    fs::path share = dir / "share";
    fs::create_directory(share);
    fs::permissions(share, static_cast<fs::perms>(sticky ? 01777 : 0777));
    if (sticky) {
      share /= "theirs";
      fs::create_directory(share);
      ASSERT_EQ(::chown(share.c_str(), kOther, kOther), 0);
      fs::permissions(share, fs::perms(01777));
    }
    const auto make_input = fmt::format(
        "'{}/ffmpeg' -v error -f lavfi -i testsrc=d=10:s=160x120:r=25 -f lavfi -i sine=d=10 -c:v libx264 "
        "-pix_fmt yuv420p -c:a aac -shortest '{}'",
        BROVA_BIN_DIR, (share / "in.mp4").string());
    ASSERT_EQ(std::system(make_input.c_str()), 0);
    // The user's own folder beside it: three files and a subfolder.
    const fs::path mine = share / "mine";
    fs::create_directories(mine / "sub");
    // The helper's ffmpeg reads its input at its own pace: the task runs ten seconds.
    const fs::path tools = share.parent_path() / "tools";
    testing::make_slow_tools(tools);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "sub/d.txt"}) testing::write_file(mine / name, name);

    fs::path folder, list, home;
    {
      testing::ScopedEnv share_env(kShareVariable, share.string());
      auto said = testing::run_helper_until_killed("LeftoverHelper.ConvertIntoTheShareUntilKilled", "home");
      ASSERT_TRUE(said.contains("home"));
      folder = said["folder"];
      list = said["list"];
      home = said["home"];
    }
    ASSERT_TRUE(fs::is_directory(folder));

    struct stat st {};
    ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
    const files::FileIdentity users = files::identity_of(st);
    const std::string swap = fmt::format(
        "setpriv --reuid={0} --regid={0} --clear-groups sh -c 'cd \"$1\" && mv \"$2\" \"$2.moved\" && mv mine \"$2\"' "
        "other {1} {2}",
        kOther, testing::shell_quoted(share.string()), testing::shell_quoted(folder.filename().string()));
    ASSERT_EQ(std::system(swap.c_str()), 0);
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    ASSERT_EQ(files::identity_of(st), users);  // the swap happened: the listed name holds the user's folder

    files::load_pending_temps(testing::list_folder(list));  // the next start
    for (const char* name : {"a.txt", "b.txt", "c.txt", "sub/d.txt"}) {
      EXPECT_EQ(testing::read_file(folder / name), name);
    }
    EXPECT_EQ(testing::read_file(list), "");
    fs::remove_all(home);  // the killed helper's own folders
  }
}

// A leftover of an earlier run, listed with its marker, in a folder of a
// share open to all. Another user renames that folder away while the
// program starts, then renames the leftover to "exports"; the user tries
// to export there and saves a file of another program's and a note there;
// the other user renames both back. The program never exports into its own
// leftover, and the next start leaves the user's files.
TEST(LeftoverSwap, ALeftoverRenamedToAnOutputFolderKeepsTheUsersFiles) {
  testing::ScratchDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path share = dir / "share";
  fs::create_directories(share / "A");
  fs::permissions(share, fs::perms(0777));
  fs::permissions(share / "A", fs::perms(0777));
  testing::TaskHarness h;
  // What a run killed mid-task leaves: its folder, a piece, and the line.
  const std::string name = "clip.brova-tmp.Lf7Gh2";
  const std::string marker = std::string(files::kFolderMarkerPrefix) + "Q1w2E3r4T5y6U7i8O9p0AsDf";
  const fs::path left = share / "A" / name;
  fs::create_directory(left);
  fs::permissions(left, fs::perms(0700));
  testing::write_file(left / marker, "");
  testing::write_file(left / "clip.brova-tmp.mp4", "partial");
  struct stat st {};
  ASSERT_EQ(::lstat(left.c_str(), &st), 0);
  files::record_pending_temp(*h.t.app->state<files::PendingTemps>(), left, files::identity_of(st), marker);
  ASSERT_NE(h.pending_list().find(name), std::string::npos);

  ASSERT_TRUE(testing::as_other_user_or_self(R"(mv "$1/A" "$1/A2")", {share.string()}));
  h.restart();
  EXPECT_EQ(h.pending_list(), "");  // the drive is here: the folder is elsewhere, not ours to look for
  ASSERT_TRUE(testing::as_other_user_or_self(R"(cd "$1/A2" && mv "$2" exports)", {share.string(), name}));

  const fs::path exports = share / "A2" / "exports";
  const auto record = h.run_here(tasks::MuteRequest{testing::media_path("h264_aac.mp4")}, exports / "holiday.mp4", {});
  EXPECT_EQ(record.state, TaskState::failed);
  EXPECT_EQ(record.error, "task.error.program_folder");
  EXPECT_FALSE(fs::exists(exports / "holiday.mp4"));
  testing::write_file(exports / "holiday.mp4", "the user's export");
  testing::write_file(exports / "note.txt", "the user's note");

  ASSERT_TRUE(testing::as_other_user_or_self(R"(cd "$1" && mv A2/exports "A2/$2" && mv A2 A)", {share.string(), name}));
  h.restart();
  EXPECT_EQ(testing::read_file(left / "holiday.mp4"), "the user's export");
  EXPECT_EQ(testing::read_file(left / "note.txt"), "the user's note");
}

}  // namespace
}  // namespace brova::orchestrator
