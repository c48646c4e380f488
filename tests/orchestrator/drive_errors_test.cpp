// What an export onto a stick says when the stick, not the program, fails:
// full, a name it cannot hold, pulled out. FAT and exFAT served by FUSE, as
// a desktop mounts them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ffmpeg/tool_facts.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/fuse_drive.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;
using testing::FuseDrive;

struct DriveHarness : testing::TaskHarness {
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));

  TaskRecord convert(const fs::path& output) {
    return run_here(tasks::ConvertRequest{testing::media_path("h264_aac.mp4"), false}, output, facts);
  }
  // What a convert onto `output` ends with: the refusal before the start
  // where the drive tells its room, else the task's own error.
  std::string convert_error(const fs::path& output) {
    const tasks::ConvertRequest request{testing::media_path("h264_aac.mp4"), false};
    if (auto refused = prepare_task(t.app, request, output, false); !refused) {
      return tasks::command_error_key(refused.error());
    }
    return convert(output).error.value_or("done");
  }
};

// Fills the drive until it takes no more.
void fill(const fs::path& drive) {
  std::ofstream out(drive / "fill.bin", std::ios::binary);
  const std::string block(64 * 1024, 'x');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
}

// Makes every request to the FUSE program serving `mounted` fail, as when
// the stick is pulled out or the program ends.
bool pull_out(const fs::path& mounted) {
  struct stat st {};
  if (::stat(mounted.c_str(), &st) != 0) return false;
  const fs::path connections = "/sys/fs/fuse/connections";
  if (fs::is_empty(connections)) std::system("mount -t fusectl none /sys/fs/fuse/connections >/dev/null 2>&1");
  std::ofstream abort(connections / std::to_string(::minor(st.st_dev)) / "abort");
  return static_cast<bool>(abort << "1" << std::flush);
}

TEST(DriveErrors, AFullStickSaysItIsFull) {
  for (const auto format : {FuseDrive::Format::fat, FuseDrive::Format::exfat}) {
    FuseDrive drive(format);
    if (!drive.mounted()) GTEST_SKIP() << "no FUSE drive can be mounted here";
    fill(drive.path());
    DriveHarness h;
    // exFAT tells its room, so the copy is refused before it starts; fusefat
    // tells none, so the run itself meets the full drive.
    EXPECT_EQ(h.convert_error(drive.path() / "film.mkv"), "queue.error.disk_full")
        << (format == FuseDrive::Format::fat ? "FAT" : "exFAT");
  }
}

// fusefat holds only ASCII names; the kernel's FAT driver holds any, so the
// name passes the checks before the task.
TEST(DriveErrors, ANameTheStickCannotHoldSaysSo) {
  FuseDrive drive(FuseDrive::Format::fat);
  if (!drive.mounted()) GTEST_SKIP() << "no FUSE drive can be mounted here";
  DriveHarness h;
  const auto record = h.convert(drive.path() / "caf\xC3\xA9.mkv");
  EXPECT_EQ(record.state, TaskState::failed);
  EXPECT_EQ(record.error, "queue.error.name_on_drive");
  const auto plain = h.convert(drive.path() / "cafe.mkv");
  EXPECT_EQ(plain.state, TaskState::done) << plain.error.value_or("");
}

// Pulled out once the result is made, before it is placed; or before the
// export starts.
TEST(DriveErrors, AStickPulledOutSaysItIsGone) {
  for (const bool during : {true, false}) {
    FuseDrive drive(FuseDrive::Format::fat);
    if (!drive.mounted()) GTEST_SKIP() << "no FUSE drive can be mounted here";
    DriveHarness h;
    bool pulled = false;
    if (during) {
      h.at_result_look->arm([&] { pulled = pull_out(drive.path()); });
    } else {
      pulled = pull_out(drive.path());
    }
    const auto record = h.convert(drive.path() / "film.mkv");
    ASSERT_TRUE(pulled) << "the FUSE connection could not be aborted";
    EXPECT_EQ(record.state, TaskState::failed) << during;
    EXPECT_EQ(record.error, "queue.error.drive_gone") << during;
  }
}

}  // namespace
}  // namespace brova::orchestrator
