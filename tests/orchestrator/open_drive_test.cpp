// Exports onto drives that give nobody privacy (NTFS as ntfs-3g mounts it by
// default, every file 0777 and nothing checked; exFAT with umask 000), and
// onto NTFS as desktops mount it (umask 022). The work happens in the
// user's private work folder; only the finished copy crosses, and another
// user swapping its name just before it is placed changes nothing of the
// user's and delivers nothing: the export is refused with a true text. The
// tools never open anything by name on such a drive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "files/temp_output.h"
#include "locale/keyed_text.h"
#include "media/analyze.h"
#include "support/drive_tool_opens.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/fuse_drive.h"
#include "support/other_user.h"
#include "support/scratch_dir.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;
using testing::FuseDrive;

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

// An export onto the stick, of each kind of work.
struct DriveExport {
  const char* name;
  const char* output;
  std::function<tasks::TaskRequest(const fs::path&)> request;
};

const std::vector<DriveExport>& drive_exports() {
  static const std::vector<DriveExport> exports = {
      {"Mute", "muted.mp4", [](const fs::path& in) { return tasks::MuteRequest{in.string()}; }},
      // Head, copied middle and tail, joined by a list.
      {"SmartTrim", "trim.mp4", [](const fs::path& in) { return tasks::TrimRequest{in.string(), 0.5, 2.7, false}; }},
      // Kept pieces with their sound made apart.
      {"KeptPieces", "kept.mp4",
       [](const fs::path& in) {
         return tasks::TrimSegmentsRequest{in.string(), {{0.2, 1.4}, {1.9, 3.1}}, false, false, std::nullopt};
       }},
  };
  return exports;
}

// A short film of `size` over a tone of `hz`, made by ffmpeg.
void make_film(const fs::path& file, const char* size, int hz) {
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=3.5:s={}:r=25 -f lavfi -i sine=f={}:d=3.5 -c:v libx264 -g 25 -bf 2 "
      "-pix_fmt yuv420p -c:a aac -shortest '{}'",
      BROVA_BIN_DIR, size, hz, file.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
}

class OpenDrive : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices, mounts and another user need root";
    ::umask(022);
  }
};

TEST_P(OpenDrive, AnotherUserSwappingTheCrossingFileChangesNothingOfTheUsersAndDeliversNothingPrivate) {
  const DriveCase& drive_case = kDrives[std::get<0>(GetParam())];
  const DriveExport& point = drive_exports()[std::get<1>(GetParam())];
  FuseDrive drive(drive_case.format, drive_case.access);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  testing::TaskHarness h;
  const auto facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(30));

  // The user's own files, outside the stick: a note and a film to export.
  testing::ScratchDir home;
  fs::permissions(home.path(), fs::perms(0755));
  const fs::path victim = home / "notes.txt";
  testing::write_file(victim, "the user's notes");
  fs::permissions(victim, fs::perms(0600));
  const fs::path film = home / "film.mp4";
  make_film(film, "160x120", 440);

  // The other user reaches the stick where it is mounted.
  fs::permissions(drive.path().parent_path(), fs::perms(0755));
  const fs::path out = drive.path() / "exports";
  fs::create_directory(out);
  // Just before the finished copy is placed, he swaps its name for a link
  // to the user's notes (a file of his own where the drive has no links).
  std::uintmax_t swaps = 0;
  files::set_placement_seam({true, [&](std::string_view step) {
                               if (step != "placing" || swaps != 0) return;
                               swaps += testing::as_other_user_or_self(
                                   R"(f=$(find "$1" -name '*.brova-tmp.*' -type f | head -n 1) && [ -n "$f" ] &&
                                      { ln -s "$2" "$f.swap" 2>/dev/null || printf 'his' > "$f.swap"; } &&
                                      mv -f "$f.swap" "$f")",
                                   {out.string(), victim.string()});
                             }});
  const auto record = h.run_here(point.request(film), out / point.output, facts);
  files::set_placement_seam({});

  // Where only the user may write on the stick, he cannot.
  const bool open_to_all = drive_case.access == FuseDrive::Access::open_to_all;
  EXPECT_EQ(swaps, open_to_all ? 1u : 0u);
  EXPECT_EQ(testing::read_file(victim), "the user's notes");
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms(0600));
  if (open_to_all) {
    EXPECT_EQ(record.state, TaskState::failed);
    EXPECT_EQ(record.error, "task.error.output_moved");
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / point.output)));
  } else {
    EXPECT_EQ(record.state, TaskState::done) << record.error.value_or("");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / point.output)));
  }
}

std::string cell_name(const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
  return std::string(kDrives[std::get<0>(info.param)].name) + "_" + drive_exports()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Drives, OpenDrive,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kDrives)),
                                            ::testing::Range<std::size_t>(0, drive_exports().size())),
                         cell_name);

// An export onto NTFS as ntfs-3g mounts it by default (every file 0777,
// nothing checked), by a harness that knows its tools.
class OpenDriveWork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
    facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(30));
  }
  FuseDrive drive{FuseDrive::Format::ntfs, FuseDrive::Access::open_to_all};
  testing::TaskHarness h;
  ffmpeg::ToolFacts facts;
};

// The work for a drive without privacy happens in the user's own work
// folder: where the home drive lacks the room for the result, the texts
// name that folder, with the figures, never the stick: from task_prepare
// where the size is foreseen, at the start where the room went meanwhile,
// and from a job that fills it. With the room, the export is done.
TEST_F(OpenDriveWork, AHomeDriveWithoutRoomSaysSo) {
  // About 7 MB: more than the home drive below holds, less than the stick.
  const fs::path film = h.t.home / "film.mp4";
  ASSERT_EQ(std::system(fmt::format("'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=2:s=320x240:r=25 -f lavfi -i sine=d=2 "
                                    "-vf noise=alls=60:allf=t -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -c:a aac -shortest '{}'",
                                    BROVA_BIN_DIR, film.string())
                            .c_str()),
            0);
  const auto film_bytes = fs::file_size(film);
  ASSERT_GT(film_bytes, 2'000'000u);
  const fs::path cache = h.t.home / "cache";
  fs::create_directories(cache);
  const auto prepare = [&](tasks::TaskRequest request, const fs::path& output) {
    auto prepared = orchestrator::prepare_task(h.t.app, std::move(request), output, false);
    if (prepared) {
      prepared->candidates = {VideoEncoder::open_h264};
      prepared->tool_facts = facts;
    }
    return prepared;
  };
  const auto run = [&](orchestrator::PreparedTask prepared) {
    auto id = h.tasks->register_task(prepared);
    EXPECT_TRUE(id);
    orchestrator::run_task(std::move(prepared), h.tasks, *id);
    return h.tasks->task_record(*id).value();
  };
  // A home drive of 1.2 MB: not full, but short of the film's room.
  const auto shrink_home = [&](bool on) {
    const std::string command = on ? "mount -t tmpfs -o size=1200k tmpfs " : "umount ";
    ASSERT_EQ(std::system((command + testing::shell_quoted(cache.string())).c_str()), 0);
  };
  const tasks::ConvertRequest convert{film.string(), false};
  const fs::path copy = drive.path() / "copy.mp4";

  shrink_home(true);
  auto refused = prepare(convert, copy);
  shrink_home(false);
  ASSERT_FALSE(refused);
  // The work folder is named where it is: under this test's own cache base.
  const std::string folder = keyed_text("", {{"folder", (cache / "brova" / "trabajo").string()}});
  const std::string answered = tasks::task_error_to_ipc(refused.error());
  EXPECT_TRUE(answered.starts_with(fmt::format("queue.error.work_no_room?needed={}&free=", film_bytes)))
      << answered;
  EXPECT_TRUE(answered.ends_with("&" + folder.substr(1))) << answered;

  auto prepared = prepare(convert, copy);
  ASSERT_TRUE(prepared) << tasks::command_error_key(prepared.error());
  auto muted = prepare(tasks::MuteRequest{film.string()}, drive.path() / "muted.mp4");
  ASSERT_TRUE(muted) << tasks::command_error_key(muted.error());
  shrink_home(true);
  const auto started = run(*prepared);  // the room went after task_prepare: refused before any work
  const auto filled = run(std::move(*muted));  // a size not foreseen: the job fills the work folder
  shrink_home(false);
  EXPECT_EQ(started.state, TaskState::failed);
  EXPECT_TRUE(started.error->starts_with(fmt::format("queue.error.work_no_room?needed={}&free=", film_bytes)))
      << *started.error;
  EXPECT_TRUE(started.error->ends_with("&" + folder.substr(1))) << *started.error;
  EXPECT_EQ(filled.state, TaskState::failed);
  EXPECT_EQ(filled.error, "queue.error.work_disk_full" + folder);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(drive.path() / "muted.mp4"));

  const auto again = run(std::move(*prepared));
  EXPECT_EQ(again.state, TaskState::done) << again.error.value_or("");
  EXPECT_EQ(again.output, copy);
}

// Another user writes into the copy crossing onto the stick, once it is
// written or just before it is placed: the export is refused as replaced,
// never "done" with what he wrote, and nothing is left at its name.
TEST_F(OpenDriveWork, AnotherUserWritingIntoTheCrossingCopyIsNoDone) {
  const fs::path film = h.t.home / "film.mp4";
  make_film(film, "160x120", 440);
  fs::permissions(drive.path().parent_path(), fs::perms(0755));  // the other user reaches the stick
  for (const std::string_view at : {"copied", "placing"}) {
    SCOPED_TRACE(at);
    bool wrote = false;
    files::set_placement_seam({true, [&](std::string_view step) {
                                 if (step != at || wrote) return;
                                 wrote = testing::as_other_user_or_self(
                                     R"(f=$(find "$1" -name '*.brova-tmp.mp4' -type f | head -n 1) && [ -n "$f" ] &&
                                        printf 'written by another' | dd of="$f" bs=1 seek=100 conv=notrunc 2>/dev/null)",
                                     {drive.path().string()});
                               }});
    const auto record = h.run_here(tasks::MuteRequest{film.string()}, drive.path() / "muted.mp4", facts);
    files::set_placement_seam({});
    ASSERT_TRUE(wrote);
    EXPECT_EQ(record.state, TaskState::failed);
    EXPECT_EQ(record.error, "task.error.output_moved");
    EXPECT_FALSE(fs::exists(drive.path() / "muted.mp4"));
  }
  // The crossing folder renamed instead: the export is done, and the folder
  // goes all the same.
  bool renamed = false;
  files::set_placement_seam({true, [&](std::string_view step) {
                               if (step != "copied" || renamed) return;
                               renamed = testing::as_other_user_or_self(
                                   R"(d=$(find "$1" -maxdepth 1 -name '*.brova-tmp.*' -type d | head -n 1) && [ -n "$d" ] &&
                                      mv "$d" "$1/renamed")",
                                   {drive.path().string()});
                             }});
  const auto record = h.run_here(tasks::MuteRequest{film.string()}, drive.path() / "muted.mp4", facts);
  files::set_placement_seam({});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(record.state, TaskState::done) << record.error.value_or("");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(drive.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"muted.mp4"});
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
