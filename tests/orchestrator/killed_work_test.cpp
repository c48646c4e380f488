// A smart trim onto a drive that gives nobody privacy works in the user's
// private work folder. Killed mid-way, it leaves there the pieces its tools
// wrote by name; the next start, with nothing running, leaves nothing, in
// the folder or in the pending list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "files/pending_temps.h"
#include "files/private_work.h"
#include "support/files.h"
#include "support/fuse_drive.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "killed_helper.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDriveVariable = "BROVA_KILLED_WORK_DRIVE";

// How many files the tools have written in the work folder's private
// folders so far (markers of the program's own not counted).
std::size_t work_files(const fs::path& work) {
  std::size_t files = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(work, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->is_regular_file() && !entry->path().filename().string().starts_with(files::kFolderMarkerPrefix)) ++files;
  }
  return files;
}

// Run in a child by the test below: a smart trim onto the drive, with
// tools that read their input at its own pace; once the tools have written
// two pieces in the work folder, prints where its home is and goes on
// until it is killed.
TEST(KilledWorkHelper, SmartTrimOntoTheDriveUntilKilled) {
  const char* drive_text = std::getenv(kDriveVariable);
  if (!drive_text) GTEST_SKIP() << "helper of ANextStartLeavesNothingOfAKilledSmartTrim";
  const fs::path drive = drive_text;
  testing::TaskHarness h{drive.parent_path() / "tools"};
  const fs::path work = h.t.home / "cache" / "brova" / files::kPrivateWorkFolder;
  std::jthread reporter([&](std::stop_token stop) {
    while (work_files(work) < 2) {
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(10ms);
    }
    std::printf("home=%s\n", h.t.home.path().c_str());
    std::fflush(stdout);
  });
  const auto facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(30));
  const auto record = h.run_here(tasks::TrimRequest{(drive.parent_path() / "film.mp4").string(), 1.3, 7.7, false},
                                 drive / "trim.mp4", facts);
  ADD_FAILURE() << "the task ended before it was killed: " << record.error.value_or("done");
}

TEST(KilledWork, ANextStartLeavesNothingOfAKilledSmartTrim) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  testing::FuseDrive drive(testing::FuseDrive::Format::ntfs, testing::FuseDrive::Access::open_to_all);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  const fs::path beside = drive.path().parent_path();
  ASSERT_EQ(std::system(fmt::format("'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=10:s=320x240:r=25 -f lavfi -i "
                                    "sine=d=10 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -shortest '{}'",
                                    BROVA_BIN_DIR, (beside / "film.mp4").string())
                            .c_str()),
            0);
  // The helper's ffmpeg reads its input at its own pace: the trim takes seconds.
  testing::make_slow_tools(beside / "tools");
  fs::path home;
  {
    testing::ScopedEnv drive_env(kDriveVariable, drive.path().string());
    home = testing::run_helper_until_killed("KilledWorkHelper.SmartTrimOntoTheDriveUntilKilled", "home")["home"];
  }
  ASSERT_FALSE(home.empty());
  const fs::path work = home / "cache" / "brova" / files::kPrivateWorkFolder;
  ASSERT_GE(work_files(work), 2u);
  const fs::path list = home / "data" / "brova" / files::kPendingTempsFile;
  ASSERT_NE(testing::read_file(list).find(work.string()), std::string::npos) << "the work was never listed";

  {  // The next start.
    testing::ScopedEnv cache("XDG_CACHE_HOME", (home / "cache").string());
    testing::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (home / "run").string());
    files::cleanup_temps(std::make_shared<App>(std::make_shared<RecordingShell>()));
  }
  EXPECT_TRUE(fs::is_empty(work)) << work_files(work) << " files left";
  // Nothing of it stays listed either: the start emptied it.
  const std::string left = testing::read_file(list);
  EXPECT_EQ(left.find(work.string()), std::string::npos) << left;
  EXPECT_FALSE(fs::exists(drive.path() / "trim.mp4"));
  fs::remove_all(home);  // the killed helper's own folders
}

}  // namespace
}  // namespace brova::orchestrator
