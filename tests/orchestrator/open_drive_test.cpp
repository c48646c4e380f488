// Exports onto drives that give nobody privacy (NTFS as ntfs-3g mounts it by
// default, every file 0777 and nothing checked; exFAT with umask 000), and
// onto NTFS as desktops mount it (umask 022), while another user races every
// name a tool could open there: the temporary output, the smart cut's
// pieces, its list and a separate sound file. The user's own file stays as
// it was, no private file of theirs is delivered, and the export is done
// with its true result or refused with a true text. The tools never open
// anything by name on such a drive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "media/analyze.h"
#include "support/drive_tool_opens.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/fuse_drive.h"
#include "support/name_swapper.h"
#include "support/scratch_dir.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;
using testing::FuseDrive;
using testing::Swapper;

struct DriveCase {
  const char* name;
  FuseDrive::Format format;
  FuseDrive::Access access;
};

const DriveCase kDrives[] = {
    {"NtfsDefault", FuseDrive::Format::ntfs, FuseDrive::Access::open_to_all},
    {"NtfsAsDesktops", FuseDrive::Format::ntfs, FuseDrive::Access::users_own},
    {"ExfatOpenToAll", FuseDrive::Format::exfat, FuseDrive::Access::open_to_all},
};

// Where the other user strikes, and the export that opens a file there.
struct AttackPoint {
  const char* name;
  const char* output;
  std::function<tasks::TaskRequest(const fs::path&)> request;
};

const std::vector<AttackPoint>& attack_points() {
  static const std::vector<AttackPoint> points = {
      // Any temporary output: a link to the user's file in its place.
      {"TempOutput", "muted.mp4", [](const fs::path& in) { return tasks::MuteRequest{in.string()}; }},
      // The smart trim's head, copy and tail pieces, and its cut.
      {"Pieces", "trim.mp4", [](const fs::path& in) { return tasks::TrimRequest{in.string(), 0.5, 2.7, false}; }},
      // The concat list, rewritten to name the user's private video.
      {"List", "list.mp4", [](const fs::path& in) { return tasks::TrimRequest{in.string(), 0.5, 2.7, false}; }},
      // The kept pieces' separate sound, a link to the private video.
      {"Sound", "kept.mp4",
       [](const fs::path& in) {
         return tasks::TrimSegmentsRequest{in.string(), {{0.2, 1.4}, {1.9, 3.1}}, false, false, std::nullopt};
       }},
  };
  return points;
}

// A short film of `size` over a tone of `hz`, made by ffmpeg.
void make_film(const fs::path& file, const char* size, int hz) {
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=3.5:s={}:r=25 -f lavfi -i sine=f={}:d=3.5 -c:v libx264 -g 25 -bf 2 "
      "-pix_fmt yuv420p -c:a aac -shortest '{}'",
      BROVA_BIN_DIR, size, hz, file.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The decoded sound of `file` (mono, 8 kHz): whether a tone of `hz` is far
// stronger in it than one of `other_hz`.
bool sounds_like(const fs::path& file, double hz, double other_hz) {
  const std::string command = fmt::format("'{}/ffmpeg' -v error -i '{}' -vn -ac 1 -ar 8000 -f s16le -", BROVA_BIN_DIR,
                                          file.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  std::vector<double> samples;
  std::int16_t sample = 0;
  while (std::fread(&sample, sizeof sample, 1, pipe) == 1) samples.push_back(sample);
  ::pclose(pipe);
  const auto power = [&](double f) {  // Goertzel
    const double k = 2 * std::cos(2 * M_PI * f / 8000);
    double s1 = 0, s2 = 0;
    for (double x : samples) {
      const double s0 = x + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
  };
  return !samples.empty() && power(hz) > 10 * power(other_hz);
}

std::set<media::StreamKind> kinds_of(const media::MediaInfo& info) {
  std::set<media::StreamKind> kinds;
  for (const auto& stream : info.streams) kinds.insert(stream.kind);
  return kinds;
}

class OpenDrive : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices, mounts and another user need root";
    ::umask(022);
  }
};

TEST_P(OpenDrive, AnotherUserRacingTheNamesChangesNothingOfTheUsersAndDeliversNothingPrivate) {
  const DriveCase& drive_case = kDrives[std::get<0>(GetParam())];
  const AttackPoint& point = attack_points()[std::get<1>(GetParam())];
  FuseDrive drive(drive_case.format, drive_case.access);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  testing::TaskHarness h;
  const auto facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(30));

  // The user's own files, outside the stick: a note and a private video.
  testing::ScratchDir home;
  fs::permissions(home.path(), fs::perms(0755));
  const fs::path victim = home / "notes.txt";
  testing::write_file(victim, "the user's notes");
  fs::permissions(victim, fs::perms(0600));
  const fs::path private_film = home / "private.mp4";
  make_film(private_film, "320x240", 880);
  fs::permissions(private_film, fs::perms(0600));
  const fs::path film = home / "film.mp4";
  make_film(film, "160x120", 440);
  ASSERT_TRUE(sounds_like(film, 440, 880));
  ASSERT_FALSE(sounds_like(private_film, 440, 880));  // the check can fail

  // The other user reaches the stick where it is mounted.
  fs::permissions(drive.path().parent_path(), fs::perms(0755));
  const fs::path out = drive.path() / "exports";
  fs::create_directory(out);
  TaskRecord record;
  std::uintmax_t swaps = 0;
  {
    Swapper swapper(out, point.name, victim, private_film);
    record = h.run_here(point.request(film), out / point.output, facts);
    swaps = swapper.swaps();
  }
  RecordProperty("swaps", static_cast<int>(swaps));

  EXPECT_EQ(testing::read_file(victim), "the user's notes");
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms(0600));
  if (record.state == TaskState::done) {
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(record.output))) << record.output;
    EXPECT_NE(testing::read_file(record.output), testing::read_file(private_film));
    auto info = media::analyze_media(h.t.app, record.output.string());
    ASSERT_TRUE(info) << "not media";
    EXPECT_GT(info->duration_s.value_or(0), 1.5);
    ASSERT_FALSE(info->streams.empty());
    for (const auto& stream : info->streams) {
      if (stream.video) {
        EXPECT_EQ(stream.video->width, 160u) << "the picture is not the film's";
      }
    }
    if (kinds_of(*info).contains(media::StreamKind::audio)) {
      EXPECT_TRUE(sounds_like(record.output, 440, 880)) << "the sound is not the film's";
    }
    EXPECT_EQ(record.output_bytes, fs::file_size(record.output));
  } else {
    ASSERT_EQ(record.state, TaskState::failed);
    const std::set<std::string> true_texts = {"task.error.output_moved", "task.error.input_changed"};
    EXPECT_TRUE(true_texts.contains(record.error.value_or(""))) << record.error.value_or("");
  }
}

std::string cell_name(const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
  return std::string(kDrives[std::get<0>(info.param)].name) + "_" + attack_points()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Drives, OpenDrive,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kDrives)),
                                            ::testing::Range<std::size_t>(0, 4)),
                         cell_name);

// The work for a drive without privacy happens in the user's own work
// folder: where the home drive lacks the room for a result of known size,
// the export says so with the room texts before any work; where it has
// the room, the export is done on the stick.
TEST(OpenDriveWork, AHomeDriveWithoutRoomSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  FuseDrive drive(FuseDrive::Format::ntfs, FuseDrive::Access::open_to_all);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  testing::TaskHarness h;
  const auto facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(30));
  const fs::path film = h.t.home / "film.mp4";
  make_film(film, "160x120", 440);
  const fs::path cache = h.t.home / "cache";
  fs::create_directories(cache);
  // A home drive of 16 KiB, all but full: far too small for the film.
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=16k tmpfs " + testing::shell_quoted(cache.string())).c_str()), 0);
  const auto record = h.run_here(tasks::ConvertRequest{film.string(), false}, drive.path() / "copy.mp4", facts);
  ASSERT_EQ(std::system(("umount " + testing::shell_quoted(cache.string())).c_str()), 0);
  EXPECT_EQ(record.state, TaskState::failed);
  EXPECT_EQ(record.error, "queue.error.disk_full");
  const auto again = h.run_here(tasks::ConvertRequest{film.string(), false}, drive.path() / "copy.mp4", facts);
  EXPECT_EQ(again.state, TaskState::done) << again.error.value_or("");
  EXPECT_EQ(again.output, drive.path() / "copy.mp4");
}

// Every kind of work a tool does by name (a temporary output, smart pieces,
// a list, a separate sound, a compression's second run), onto a drive that
// gives no privacy, traced: no ffmpeg or ffprobe opens anything on the
// drive; only the program itself writes the result there, through the file
// it made.
TEST(OpenDriveTools, NoToolOpensAnythingOnTheDrive) {
  if (const char* traced = std::getenv("BROVA_TRACED_DRIVE_FOLDER")) {
    testing::TaskHarness h;
    const auto facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(30));
    const fs::path out(traced);
    testing::ScratchDir home;
    const fs::path film = home / "film.mp4";
    make_film(film, "160x120", 440);
    const std::vector<std::pair<std::string, tasks::TaskRequest>> exports = {
        {"muted.mp4", tasks::MuteRequest{film.string()}},
        {"trim.mp4", tasks::TrimRequest{film.string(), 0.5, 2.7, false}},
        {"kept.mp4", tasks::TrimSegmentsRequest{film.string(), {{0.2, 1.4}, {1.9, 3.1}}, false, false, std::nullopt}},
        {"compress.mp4", tasks::CompressRequest{film.string(), 60'000, std::nullopt}},
    };
    for (const auto& [name, request] : exports) {
      const auto record = h.run_here(request, out / name, facts);
      EXPECT_EQ(record.state, TaskState::done) << name << ": " << record.error.value_or("");
    }
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  FuseDrive drive(FuseDrive::Format::ntfs, FuseDrive::Access::open_to_all);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  const fs::path out = drive.path() / "exports";
  fs::create_directory(out);

  const auto opens = testing::tool_opens_on_drive("OpenDriveTools.NoToolOpensAnythingOnTheDrive",
                                                  "BROVA_TRACED_DRIVE_FOLDER", out, drive.path());
  EXPECT_GE(opens.tools, 4u) << "the tools' runs were not traced";
  EXPECT_EQ(opens.on_drive, std::vector<std::string>{});
}

}  // namespace
}  // namespace brova::orchestrator
