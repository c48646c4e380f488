// Exports onto the drives users plug in: an exFAT and a FAT32 stick on a
// loop device, mounted through FUSE as a desktop mounts them (the user's
// uid and gid, mask 022, modes that cannot be changed), owner-only
// (mask 077) and open to everyone (masks 000 and 002), and an NTFS stick
// through ntfs-3g, as desktops mount it and as ntfs-3g does by default
// (open to everyone). Every kind of export lands there, new, beside a taken
// name and over an old file, in the mount's own modes, and leaves nothing of
// its own behind. Where every user may write, another user takes the name
// an export is about to get. A read-only stick says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "files/temp_output.h"
#include "media/analyze.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/scratch_dir.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

enum class Format { exfat, fat32, ntfs };

struct Drive {
  const char* name;
  Format format;
  const char* mask;  // for NTFS, none: ntfs-3g's own default, open to all
  bool read_only = false;
  bool others_write = false;  // another user may write anywhere on it
};

// The output of `command` (its first line), or nothing when it failed.
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0 || !got) return std::nullopt;
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

dev_t device_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

std::string format_command(Format format, const std::string& quoted_image) {
  switch (format) {
    case Format::exfat: return "mkfs.exfat " + quoted_image;
    case Format::fat32: return "mkfs.fat -F 32 " + quoted_image;
    case Format::ntfs: return "mkntfs -F -Q -q " + quoted_image;
  }
  return {};
}

// An image formatted as `drive` says, on a loop device, mounted through
// FUSE; unmounted and let go when it ends, whatever the test did.
class MountedStick {
 public:
  explicit MountedStick(const Drive& drive) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      unavailable_ = "no FUSE device here";
      return;
    }
    const fs::path image = dir_ / "stick.img";
    root_ = dir_ / "stick";
    fs::create_directory(root_);
    const std::string quoted_image = testing::shell_quoted(image.string());
    EXPECT_TRUE(run(fmt::format("truncate -s 96M {}", quoted_image)));
    EXPECT_TRUE(run(format_command(drive.format, quoted_image))) << "the formatting tools are in scripts/packages-test.txt";
    auto loop = output_of(fmt::format("losetup -f --show {} 2>/dev/null", quoted_image));
    if (!loop) {
      unavailable_ = "no loop device can be set up here";
      return;
    }
    loop_ = *loop;
    const std::string owner = fmt::format("uid={},gid={}", ::geteuid(), ::getegid());
    const std::string ro = drive.read_only ? "ro," : "";
    const std::string point = testing::shell_quoted(root_.string());
    std::string mount;
    if (drive.format == Format::exfat) {
      mount = fmt::format("mount.exfat-fuse -o {}{},dmask={},fmask={} {} {}", ro, owner, drive.mask, drive.mask, loop_,
                          point);
    } else if (drive.format == Format::ntfs) {
      const std::string options = drive.mask ? fmt::format("-o {}{},umask={} ", ro, owner, drive.mask) : "";
      mount = fmt::format("ntfs-3g {}{} {}", options, loop_, point);
    } else {
      mount = fmt::format("fusefat -o {}{},umask={} {} {}", drive.read_only ? "ro," : "rw+,", owner, drive.mask, loop_,
                          point);
    }
    EXPECT_TRUE(run(mount)) << mount;
    const dev_t parent = device_of(dir_.path());
    mounted_ = testing::eventually([&] { return device_of(root_) != 0 && device_of(root_) != parent; });
    EXPECT_TRUE(mounted_) << "not mounted: " << mount;
  }
  ~MountedStick() {
    if (mounted_) {
      // A file manager or a tool may still hold a file: a lazy unmount.
      const std::string root = testing::shell_quoted(root_.string());
      if (!run("fusermount -u " + root)) run("fusermount -u -z " + root);
    }
    if (!loop_.empty()) run("losetup -d " + loop_);
  }
  MountedStick(const MountedStick&) = delete;
  MountedStick& operator=(const MountedStick&) = delete;

  const std::string& unavailable() const { return unavailable_; }
  bool mounted() const { return mounted_; }
  // Lets other users reach the stick where it is mounted.
  void open_the_way() const { fs::permissions(dir_.path(), fs::perms(0755)); }
  const fs::path& root() const { return root_; }

  // The mode a new file gets there: the mount's, whatever it was made with.
  int file_mode() const {
    const fs::path probe = root_ / "probe.bin";
    testing::write_file(probe, "x");
    struct stat st {};
    EXPECT_EQ(::stat(probe.c_str(), &st), 0);
    fs::remove(probe);
    return static_cast<int>(st.st_mode & 0777);
  }

 private:
  testing::ScratchDir dir_;
  fs::path root_;
  std::string loop_;
  std::string unavailable_;
  bool mounted_ = false;
};

// How an export meets the name it asks for.
enum class Name { fresh, taken, overwritten };

struct Export {
  std::string output;
  tasks::TaskRequest request;
  Name name = Name::fresh;
};

class DriveExports : public ::testing::TestWithParam<Drive> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    ::umask(022);
  }
};

// "clip (n).mp4" beside "clip.mp4".
fs::path numbered(const fs::path& wanted, int n) {
  return fs::path(wanted).replace_filename(fmt::format("{} ({}){}", wanted.stem().string(), n,
                                                       wanted.extension().string()));
}

// Another user (uid and gid 65534, no groups) writes `text` into a new
// `file`; whether they could.
bool written_by_another_user(const fs::path& file, const std::string& text) {
  return run(fmt::format("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'printf %s \"$1\" > \"$2\"' "
                         "writer {} {}",
                         testing::shell_quoted(text), testing::shell_quoted(file.string())));
}

// Another user takes `name` at the moment an export is about to be placed
// (once); the placement seam is let go with the object.
class NameTakenAtPlacement {
 public:
  explicit NameTakenAtPlacement(fs::path name) : name_(std::move(name)) {
    if (name_.empty()) return;
    files::set_placement_seam({true, [this](std::string_view step) {
                                 if (step == "placing" && !taken_) taken_ = written_by_another_user(name_, kTheirs);
                               }});
  }
  ~NameTakenAtPlacement() { files::set_placement_seam({}); }
  NameTakenAtPlacement(const NameTakenAtPlacement&) = delete;
  NameTakenAtPlacement& operator=(const NameTakenAtPlacement&) = delete;

  static constexpr const char* kTheirs = "another user's file";
  bool taken() const { return taken_; }

 private:
  fs::path name_;
  bool taken_ = false;
};

// A short noisy film (far above a compression target) with B-frames and a
// tone, on the user's own disk.
fs::path film(const fs::path& folder) {
  const fs::path file = folder / "a.mp4";
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=4:s=160x120:r=25,noise=alls=20:allf=t -f lavfi -i sine=d=4 "
      "-c:v libx264 -g 25 -bf 2 "
      "-crf 20 -pix_fmt yuv420p -c:a aac -shortest '{}'",
      BROVA_BIN_DIR, file.string());
  EXPECT_EQ(std::system(command.c_str()), 0);
  return file;
}

TEST_P(DriveExports, EveryKindLandsInTheMountsModesAndLeavesNothingBehind) {
  const Drive& drive = GetParam();
  MountedStick stick(drive);
  if (!stick.unavailable().empty()) GTEST_SKIP() << stick.unavailable();
  ASSERT_TRUE(stick.mounted());
  testing::TaskHarness h;
  const auto facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(30));
  testing::ScratchDir home;
  const fs::path a = film(home.path());
  const fs::path music = home / "music.mp3";
  fs::copy_file(testing::media_path("audio.mp3"), music);
  const int mount_mode = stick.file_mode();
  const fs::path out = stick.root() / "exports";
  fs::create_directory(out);
  if (drive.others_write) stick.open_the_way();

  const std::vector<tasks::Segment> kept = {{0.3, 1.6}, {2.2, 3.5}};
  const std::vector<Export> exports = {
      {"muted.mp4", tasks::MuteRequest{a.string()}},
      {"trim.mp4", tasks::TrimRequest{a.string(), 0.7, 3.1, false}},
      {"trim exact.mp4", tasks::TrimRequest{a.string(), 0.7, 3.1, true}},
      {"kept.mp4", tasks::TrimSegmentsRequest{a.string(), kept, false, false, std::nullopt}},
      {"compress.mp4", tasks::CompressRequest{a.string(), 200'000, std::nullopt}},
      {"converted.mkv", tasks::ConvertRequest{a.string(), false}},
      {"sound.m4a", tasks::ExtractRequest{a.string(), tasks::ExtractFormat::m4a, std::nullopt}},
      {"new sound.mp4", tasks::ReplaceAudioRequest{a.string(), music.string(), std::nullopt}},
      {"muted taken.mp4", tasks::MuteRequest{a.string()}, Name::taken},
      {"trim over.mp4", tasks::TrimRequest{a.string(), 0.7, 3.1, false}, Name::overwritten},
      {"compress over.mp4", tasks::CompressRequest{a.string(), 200'000, std::nullopt}, Name::overwritten},
      {"sound over.m4a", tasks::ExtractRequest{a.string(), tasks::ExtractFormat::m4a, std::nullopt},
       Name::overwritten},
  };
  for (const auto& job : exports) {
    SCOPED_TRACE(job.output);
    const fs::path wanted = out / job.output;
    if (job.name != Name::fresh) testing::write_file(wanted, "the user's old file");
    fs::path expected = job.name == Name::taken ? numbered(wanted, 2) : wanted;
    // The name a new export is about to get, taken by another user first.
    const bool raced = drive.others_write && job.name != Name::overwritten;
    const fs::path theirs = raced ? expected : fs::path();
    if (raced) expected = numbered(wanted, job.name == Name::taken ? 3 : 2);
    TaskRecord record;
    {
      NameTakenAtPlacement racer(theirs);
      auto prepared = prepare_task(h.t.app, job.request, wanted, job.name == Name::overwritten);
      ASSERT_TRUE(prepared) << tasks::command_error_key(prepared.error());
      prepared->candidates = {VideoEncoder::open_h264};
      prepared->tool_facts = facts;
      auto id = h.tasks->register_task(*prepared);
      ASSERT_TRUE(id) << tasks::command_error_key(id.error());
      run_task(std::move(*prepared), h.tasks, *id);
      record = h.tasks->task_record(*id).value();
      EXPECT_EQ(racer.taken(), raced) << "the other user could not take the name";
    }
    ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
    EXPECT_EQ(record.output, expected);
    if (job.name == Name::taken) {
      EXPECT_EQ(testing::read_file(wanted), "the user's old file");
    }
    if (raced) {
      EXPECT_EQ(testing::read_file(theirs), NameTakenAtPlacement::kTheirs);
    }
    auto info = media::analyze_media(h.t.app, expected.string());
    EXPECT_TRUE(info && info->duration_s.value_or(0) > 1.0) << "not a whole export";
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(static_cast<int>(st.st_mode & 0777), mount_mode);
    EXPECT_EQ(record.output_bytes, static_cast<std::uint64_t>(st.st_size));
  }
  // Nothing of the program's own stays on the stick, nor in its list.
  for (const auto& entry : fs::recursive_directory_iterator(stick.root())) {
    EXPECT_EQ(entry.path().filename().string().find(".brova-"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(h.pending_list(), "");
}

INSTANTIATE_TEST_SUITE_P(Sticks, DriveExports,
                         ::testing::Values(Drive{"ExfatAsDesktops", Format::exfat, "022"},
                                           Drive{"ExfatOwnerOnly", Format::exfat, "077"},
                                           // Open to everyone, as some desktops and ntfs-3g mount
                                           // drives: no mode can be changed there.
                                           Drive{"ExfatOpenToAll", Format::exfat, "000", false, true},
                                           Drive{"ExfatGroupWrites", Format::exfat, "002"},
                                           Drive{"Fat32AsDesktops", Format::fat32, "022"},
                                           Drive{"NtfsAsDesktops", Format::ntfs, "022"},
                                           Drive{"NtfsDefault", Format::ntfs, nullptr, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stick whose write-protect switch is on: the export says the drive is
// read-only, not merely that it cannot write.
TEST(DriveExports, AReadOnlyStickSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  MountedStick stick(Drive{"ExfatReadOnly", Format::exfat, "022", true});
  if (!stick.unavailable().empty()) GTEST_SKIP() << stick.unavailable();
  ASSERT_TRUE(stick.mounted());
  testing::TaskHarness h;
  testing::ScratchDir home;
  const fs::path a = film(home.path());
  auto prepared = prepare_task(h.t.app, tasks::MuteRequest{a.string()}, stick.root() / "muted.mp4", false);
  ASSERT_TRUE(prepared) << tasks::command_error_key(prepared.error());
  auto id = h.tasks->register_task(*prepared);
  ASSERT_TRUE(id);
  run_task(std::move(*prepared), h.tasks, *id);
  const auto record = h.tasks->task_record(*id).value();
  EXPECT_EQ(record.state, TaskState::failed);
  EXPECT_EQ(record.error, "queue.error.read_only");
}

// A stick with less room than a result of known size: the task is refused
// before it starts, and says whether the stick has some room or none;
// nothing is written there. A result whose size only the work can tell
// still starts.
TEST(DriveExports, AStickTooSmallIsNamedBeforeTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  MountedStick stick(Drive{"ExfatSmall", Format::exfat, "022"});
  if (!stick.unavailable().empty()) GTEST_SKIP() << stick.unavailable();
  ASSERT_TRUE(stick.mounted());
  testing::TaskHarness h;
  testing::ScratchDir home;
  const fs::path source = home.path() / "big.mp4";
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=4:s=640x360:r=25,noise=alls=40:allf=t -f lavfi -i sine=d=4 "
      "-c:v libx264 -preset ultrafast -g 25 -crf 12 -pix_fmt yuv420p -c:a aac -shortest '{}'",
      BROVA_BIN_DIR, source.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto source_bytes = fs::file_size(source);
  ASSERT_GT(source_bytes, 4'000'000u);

  const auto free_bytes = [&] {
    struct statvfs drive {};
    EXPECT_EQ(::statvfs(stick.root().c_str(), &drive), 0);
    return static_cast<std::uint64_t>(drive.f_bavail) * (drive.f_frsize ? drive.f_frsize : drive.f_bsize);
  };
  const auto fill_to = [&](const std::string& name, std::uint64_t left) {
    const std::uint64_t free_now = free_bytes();
    ASSERT_GT(free_now, left) << "the stick tells its free space";
    const std::uint64_t blocks = (free_now - left) / 65'536;
    ASSERT_TRUE(run(fmt::format("dd if=/dev/zero of='{}' bs=64K count={}", (stick.root() / name).string(), blocks)));
  };
  const auto key = [&](tasks::TaskRequest request, const std::string& name) -> std::string {
    auto prepared = prepare_task(h.t.app, std::move(request), stick.root() / name, false);
    return prepared ? "ok" : tasks::command_error_key(prepared.error());
  };
  const std::string in = source.string();
  // A 20-s film followed by a hole of 40 GB: a quick trim copies media, not
  // the hole, and fits the stick.
  const fs::path holed = home.path() / "holed.mp4";
  ASSERT_EQ(std::system(fmt::format("'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=20:s=160x120:r=25 -f lavfi -i "
                                    "sine=d=20 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac "
                                    "-shortest '{}' && truncate -s 40G '{}'",
                                    BROVA_BIN_DIR, holed.string(), holed.string())
                            .c_str()),
            0);
  EXPECT_EQ(key(tasks::TrimRequest{holed.string(), 2.3, 9.8, false}, "holed.mp4"), "ok");
  // Room for a quarter of the file.
  fill_to("filler", source_bytes / 4 + 1'048'576);
  EXPECT_EQ(key(tasks::TrimRequest{in, 0.5, 3.5, false}, "trim.mp4"), "queue.error.no_room");
  EXPECT_EQ(key(tasks::ConvertRequest{in, false}, "remux.mp4"), "queue.error.no_room");
  EXPECT_EQ(key(tasks::CompressRequest{in, source_bytes * 9 / 10, std::nullopt}, "most.mp4"), "queue.error.no_room");
  EXPECT_EQ(key(tasks::CompressRequest{in, source_bytes / 8, std::nullopt}, "eighth.mp4"), "ok");
  EXPECT_EQ(key(tasks::TrimRequest{in, 0.5, 3.5, true}, "exact.mp4"), "ok");  // its size is not known
  // No room at all.
  fill_to("more filler", 0);
  EXPECT_EQ(key(tasks::TrimRequest{in, 0.5, 3.5, false}, "trim.mp4"), "queue.error.disk_full");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(stick.root())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "more filler"}));
}

// A drive unmounted lazily while an export is placed (ejected while the
// program still holds it): the export is whole on the drive once it is
// back, over the old file for an overwrite, and the task says just that
// instead of calling it moved.
TEST(DriveExports, ALazyUnmountDuringThePlacementIsNoFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  testing::TaskHarness h;
  testing::ScratchDir home;
  const fs::path a = film(home.path());
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "new");
    testing::ScratchDir drive, mount_point;
    const std::string point = testing::shell_quoted(mount_point.path().string());
    ASSERT_TRUE(run(fmt::format("mount --bind {} {}", testing::shell_quoted(drive.path().string()), point)));
    const fs::path wanted = mount_point / "muted.mp4";
    if (overwrite) testing::write_file(wanted, "the user's old file");
    bool unmounted = false;
    files::set_placement_seam({true, [&](std::string_view step) {
                                 if (step == "placing" && !unmounted) unmounted = run("umount -l " + point);
                               }});
    auto prepared = prepare_task(h.t.app, tasks::MuteRequest{a.string()}, wanted, overwrite);
    ASSERT_TRUE(prepared) << tasks::command_error_key(prepared.error());
    auto id = h.tasks->register_task(*prepared);
    ASSERT_TRUE(id);
    run_task(std::move(*prepared), h.tasks, *id);
    files::set_placement_seam({});
    if (!unmounted) run("umount -l " + point);
    ASSERT_TRUE(unmounted);
    const auto record = h.tasks->task_record(*id).value();
    EXPECT_EQ(record.state, TaskState::done) << record.error.value_or("");
    EXPECT_EQ(record.warning, "task.warning.drive_gone");
    EXPECT_EQ(record.output, wanted);
    // The drive back: the whole export at its name, and nothing else.
    auto info = media::analyze_media(h.t.app, (drive / "muted.mp4").string());
    EXPECT_TRUE(info && info->duration_s.value_or(0) > 1.0) << "not a whole export";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"muted.mp4"});
  }
}

// The drive taken out of the tree and shown again while the export is
// placed: a bind mount made anew, and a FUSE drive (bindfs) whose daemon
// restarted, which numbers its files anew. The export is whole at the name
// shown, so the task is done with no warning.
TEST(DriveExports, ADriveMountedAgainWithTheExportOnItGivesNoWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  testing::TaskHarness h;
  testing::ScratchDir home;
  const fs::path a = film(home.path());
  const bool has_bindfs = run("command -v bindfs");
  for (const bool fuse : {false, true}) {
    if (fuse && !has_bindfs) continue;
    SCOPED_TRACE(fuse ? "FUSE daemon restarted" : "bind mount made anew");
    testing::ScratchDir drive, mount_point;
    const std::string point = testing::shell_quoted(mount_point.path().string());
    const std::string mount = fmt::format("{} {} {}", fuse ? "bindfs" : "mount --bind",
                                          testing::shell_quoted(drive.path().string()), point);
    const std::string unmount = fuse ? "fusermount -u -z " + point : "umount -l " + point;
    ASSERT_TRUE(run(mount));
    const fs::path wanted = mount_point / "muted.mp4";
    bool mounted_again = false;
    files::set_placement_seam({true, [&](std::string_view step) {
                                 if (step == "placed" && !mounted_again) mounted_again = run(unmount) && run(mount);
                               }});
    auto prepared = prepare_task(h.t.app, tasks::MuteRequest{a.string()}, wanted, false);
    ASSERT_TRUE(prepared) << tasks::command_error_key(prepared.error());
    auto id = h.tasks->register_task(*prepared);
    ASSERT_TRUE(id);
    run_task(std::move(*prepared), h.tasks, *id);
    files::set_placement_seam({});
    const auto record = h.tasks->task_record(*id).value();
    const bool still_there = fs::exists(wanted);
    run(unmount);
    ASSERT_TRUE(mounted_again);
    EXPECT_TRUE(still_there);
    EXPECT_EQ(record.state, TaskState::done) << record.error.value_or("");
    EXPECT_EQ(record.warning, std::nullopt) << record.warning.value_or("");
    EXPECT_EQ(record.output, wanted);
  }
}

}  // namespace
}  // namespace brova::orchestrator
