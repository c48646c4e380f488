// Clips saved into a folder on a drive that gives nobody privacy (NTFS as
// ntfs-3g mounts it by default, exFAT with umask 000) while another user
// races the names there: the user's own file stays as it was, the clip
// saved is what the recorder held, and ffmpeg opens nothing on the drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clips/clip_save.h"
#include "support/drive_tool_opens.h"
#include "support/files.h"
#include "support/fuse_drive.h"
#include "support/name_swapper.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"

namespace brova::clips {
namespace {
namespace fs = std::filesystem;
using testing::FuseDrive;

// ffmpeg's hash of every decoded frame of `stream` ("v", "a") of `file`.
std::string decoded_hash(const fs::path& file, const char* stream) {
  testing::ScratchDir dir;
  const auto out = dir / "hash";
  const auto command = fmt::format("'{}/ffmpeg' -v error -i {} -map 0:{} -f streamhash -hash md5 -y {}",
                                   BROVA_BIN_DIR, testing::shell_quoted(file.string()), stream,
                                   testing::shell_quoted(out.string()));
  return std::system(command.c_str()) == 0 ? testing::read_file(out) : std::string("none");
}

// A recorder whose rings hold three seconds of picture and of a tone, made
// by ffmpeg as the capture makes them (MPEG-TS: H.264 with a key frame each
// second, AAC), saving into `folder`.
struct RecordedClips {
  testing::TestApp app;
  testing::ScratchDir made;
  fs::path picture = made / "picture.ts";
  fs::path sound = made / "sound.ts";
  std::shared_ptr<Clips> clips;

  explicit RecordedClips(const fs::path& folder) {
    const auto command = fmt::format(
        "'{0}/ffmpeg' -v error -f lavfi -i testsrc2=d=3:s=160x120:r=30 -c:v libx264 -g 30 -bf 0 -pix_fmt yuv420p "
        "-f mpegts {1} && '{0}/ffmpeg' -v error -f lavfi -i sine=f=440:d=3 -c:a aac -f mpegts {2}",
        BROVA_BIN_DIR, testing::shell_quoted(picture.string()), testing::shell_quoted(sound.string()));
    EXPECT_EQ(std::system(command.c_str()), 0);
    ClipsSettings settings;
    settings.enabled = true;
    settings.duration_s = 10;
    settings.folder = folder.string();
    clips = make_clips(app.app, settings);
    clips->core->state.target_game = "Game";
    auto& buffer = *clips->core->buffer;
    std::lock_guard lock(buffer.mutex);
    for (auto [ring, file] : {std::pair{&buffer.video, picture}, std::pair{&buffer.audio, sound}}) {
      const std::string bytes = testing::read_file(file);
      ring->feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
  }

  // Whether `clip` holds every frame of the picture the rings held, and
  // sound.
  bool holds_the_recording(const fs::path& clip) const {
    return decoded_hash(clip, "v") == decoded_hash(picture, "v") && decoded_hash(clip, "a") != "none";
  }
};

struct DriveCase {
  const char* name;
  FuseDrive::Format format;
};
void PrintTo(const DriveCase& drive, std::ostream* out) { *out << drive.name; }

class ClipOnOpenDrive : public ::testing::TestWithParam<DriveCase> {};

TEST_P(ClipOnOpenDrive, AnotherUserRacingTheNamesChangesNothingOfTheUsersAndGetsNoClip) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  FuseDrive drive(GetParam().format, FuseDrive::Access::open_to_all);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  // The other user reaches the stick where it is mounted.
  fs::permissions(drive.path().parent_path(), fs::perms(0755));
  const fs::path folder = drive.path() / "clips";
  fs::create_directory(folder);
  // The user's own film, of the same size and length as the recording.
  testing::ScratchDir home;
  const fs::path victim = home / "mine.mp4";
  const auto made = fmt::format("'{}/ffmpeg' -v error -f lavfi -i testsrc=d=3:s=160x120:r=30 -f lavfi -i sine=d=3 "
                                "-pix_fmt yuv420p {}",
                                BROVA_BIN_DIR, testing::shell_quoted(victim.string()));
  ASSERT_EQ(std::system(made.c_str()), 0);
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  const std::string users_own = testing::read_file(victim);
  RecordedClips recorded(folder);
  ASSERT_FALSE(recorded.holds_the_recording(victim)) << "the check must be able to fail";

  {
    // Every temporary that appears on the drive becomes a link to the
    // user's file: a tool opening it by name would write the clip there.
    testing::Swapper swapper(folder, "TempOutput", victim, victim);
    auto saved = save_clip(recorded.clips);
    RecordProperty("swaps", static_cast<int>(swapper.swaps()));
    if (saved) {
      EXPECT_TRUE(recorded.holds_the_recording(saved->path)) << saved->path;
    } else {
      EXPECT_EQ(clips_error_key(saved.error()), "task.error.output_moved");
    }
  }
  EXPECT_TRUE(testing::read_file(victim) == users_own) << "the user's film was written";

  // Unraced, the clip is saved on the drive, whole.
  auto saved = save_clip(recorded.clips);
  ASSERT_TRUE(saved) << clips_error_key(saved.error()) << recorded.app.tool_log();
  EXPECT_EQ(fs::path(saved->path).parent_path(), folder);
  EXPECT_TRUE(recorded.holds_the_recording(saved->path));
}

INSTANTIATE_TEST_SUITE_P(Drives, ClipOnOpenDrive,
                         ::testing::Values(DriveCase{"NtfsDefault", FuseDrive::Format::ntfs},
                                           DriveCase{"ExfatOpenToAll", FuseDrive::Format::exfat}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clip saved onto a drive that gives no privacy, traced: ffmpeg opens
// nothing on the drive; only the program writes the clip there, through the
// file it made.
TEST(ClipOnOpenDriveTools, NoToolOpensAnythingOnTheDrive) {
  if (const char* traced = std::getenv("BROVA_TRACED_CLIP_FOLDER")) {
    RecordedClips recorded{fs::path(traced)};
    auto saved = save_clip(recorded.clips);
    ASSERT_TRUE(saved) << clips_error_key(saved.error()) << recorded.app.tool_log();
    // Judged from a copy off the drive: the check's own ffmpeg is a tool too.
    const auto copy = recorded.made / "clip.mp4";
    fs::copy_file(saved->path, copy);
    EXPECT_TRUE(recorded.holds_the_recording(copy));
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  FuseDrive drive(FuseDrive::Format::ntfs, FuseDrive::Access::open_to_all);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  const fs::path folder = drive.path() / "clips";
  fs::create_directory(folder);
  const auto opens = testing::tool_opens_on_drive("ClipOnOpenDriveTools.NoToolOpensAnythingOnTheDrive",
                                                  "BROVA_TRACED_CLIP_FOLDER", folder, drive.path());
  EXPECT_GE(opens.tools, 1u) << "the save's run was not traced";
  EXPECT_EQ(opens.on_drive, std::vector<std::string>{});
}

}  // namespace
}  // namespace brova::clips
