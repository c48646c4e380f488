// An input rewritten in place (the same name and inode, other bytes) while
// a tool of its export runs: the result holds the new bytes or a mix, so it
// is never delivered. Every kind ends "task.error.input_changed", never a
// damaged source, and nothing is at the output's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/fuse_drive.h"
#include "support/scratch_dir.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

// The build's tools, whose ffmpeg holds one run (counted from `arm`) before
// it starts, until the test releases it.
class HeldTools {
 public:
  HeldTools() {
    testing::write_file(dir_ / "ffmpeg",
                        fmt::format("#!/bin/sh\n"
                                    "i=1\n"
                                    "while ! mkdir '{0}/run.'$i 2>/dev/null; do i=$((i+1)); done\n"
                                    "if [ \"$(cat '{0}/hold' 2>/dev/null)\" = \"$i\" ]; then\n"
                                    "  : > '{0}/held'\n"
                                    "  while [ ! -e '{0}/go' ]; do sleep 0.01; done\n"
                                    "fi\n"
                                    "exec '{1}/ffmpeg' \"$@\"\n",
                                    gate_.path().string(), BROVA_BIN_DIR));
    fs::permissions(dir_ / "ffmpeg", fs::perms::owner_all);
    fs::create_symlink(fs::path(BROVA_BIN_DIR) / "ffprobe", dir_ / "ffprobe");
  }
  const fs::path& dir() const { return dir_.path(); }

  // The `run`th ffmpeg run from now on is held.
  void arm(int run) {
    for (const auto& entry : fs::directory_iterator(gate_.path())) fs::remove_all(entry.path());
    testing::write_file(gate_ / "hold", std::to_string(run));
  }
  // Whether the run armed is held; false once `ended` (the task ended first).
  bool held(const std::atomic<bool>& ended) const {
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(gate_ / "held") || ended.load(); },
                                    std::chrono::minutes(5)));
    return fs::exists(gate_ / "held");
  }
  void release() { testing::write_file(gate_ / "go", ""); }

 private:
  testing::ScratchDir dir_;
  testing::ScratchDir gate_;
};

enum class Rewrite { other_size, same_size };

// Rewrites `file` in place: the same inode, other bytes (those of `other`,
// or its own with a stretch in the middle changed), and its modification
// time set back as a copy keeping times leaves it: only its size, or only
// its change time, tells.
void rewrite_in_place(const fs::path& file, Rewrite how, const fs::path& other) {
  struct stat before {}, after {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  if (how == Rewrite::other_size) {
    const std::string bytes = testing::read_file(other);
    ASSERT_NE(bytes.size(), static_cast<std::size_t>(before.st_size));
    testing::write_file(file, bytes);  // truncates: the same inode
  } else {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string stretch(16 * 1024, '\x5a');
    EXPECT_EQ(::pwrite(fd, stretch.data(), stretch.size(), before.st_size / 2),
              static_cast<ssize_t>(stretch.size()));
    ::close(fd);
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_EQ(after.st_size == before.st_size, how == Rewrite::same_size);
}

struct Inputs {
  fs::path film;    // 12 s, picture and sound
  fs::path second;  // another film, joined after it
  fs::path sound;   // a sound file
};

struct Case {
  std::string name;
  std::function<tasks::TaskRequest(const Inputs&)> request;
  std::string output;
  std::function<fs::path(const Inputs&)> changed = [](const Inputs& in) { return in.film; };
};

struct HeldHarness : testing::TaskHarness {
  explicit HeldHarness(const HeldTools& tools) : TaskHarness(tools.dir()) {}
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));

  // The task of `request` run on its own thread; the file `changed` is
  // rewritten while its first ffmpeg run is held. Its last record.
  std::optional<TaskRecord> run_changing(tasks::TaskRequest request, const fs::path& output, HeldTools& tools,
                                         const fs::path& changed, Rewrite how, const fs::path& other) {
    auto prepared = prepare_task(t.app, std::move(request), output, false);
    EXPECT_TRUE(prepared) << tasks::command_error_key(prepared.error());
    if (!prepared) return std::nullopt;
    prepared->candidates = {VideoEncoder::open_h264};
    prepared->tool_facts = facts;
    auto id = tasks->register_task(*prepared);
    EXPECT_TRUE(id) << tasks::command_error_key(id.error());
    if (!id) return std::nullopt;
    tools.arm(1);
    std::atomic<bool> ended{false};
    std::thread task([&, asked = std::move(*prepared)]() mutable {
      run_task(std::move(asked), tasks, *id);
      ended = true;
    });
    const bool held = tools.held(ended);
    if (held) rewrite_in_place(changed, how, other);
    tools.release();
    task.join();
    EXPECT_TRUE(held) << "the task ended before its tool ran";
    return tasks->task_record(*id).value();
  }
};

const std::vector<Case>& cases() {
  using tasks::Segment;
  static const std::vector<Case> all = {
      {"quick trim", [](const Inputs& in) { return tasks::TrimRequest{in.film.string(), 3.3, 9.7, false}; },
       "trim.mp4"},
      {"exact trim", [](const Inputs& in) { return tasks::TrimRequest{in.film.string(), 3.3, 9.7, true}; },
       "exact.mp4"},
      {"kept pieces",
       [](const Inputs& in) {
         return tasks::TrimSegmentsRequest{in.film.string(), {{1, 4}, {6, 9}}, false, false, std::nullopt};
       },
       "pieces.mp4"},
      {"kept pieces with moved sound",
       [](const Inputs& in) {
         return tasks::TrimSegmentsRequest{in.film.string(), {{1, 4}, {6, 9}}, true, false,
                                           tasks::AudioEdit{false, {{1, 2, 4}}, 1.0}};
       },
       "moved.mp4"},
      {"compress",
       [](const Inputs& in) { return tasks::CompressRequest{in.film.string(), fs::file_size(in.film) * 2 / 3, std::nullopt}; },
       "small.mp4"},
      {"convert", [](const Inputs& in) { return tasks::ConvertRequest{in.film.string(), true}; }, "converted.mp4"},
      {"extract",
       [](const Inputs& in) {
         return tasks::ExtractRequest{in.film.string(), tasks::ExtractFormat::m4a, std::nullopt};
       },
       "extracted.m4a"},
      {"mute", [](const Inputs& in) { return tasks::MuteRequest{in.film.string()}; }, "muted.mp4"},
      {"replaced sound",
       [](const Inputs& in) { return tasks::ReplaceAudioRequest{in.film.string(), in.sound.string(), std::nullopt}; },
       "replaced.mp4"},
      {"replacing sound file",
       [](const Inputs& in) { return tasks::ReplaceAudioRequest{in.film.string(), in.sound.string(), std::nullopt}; },
       "replacing.mp4", [](const Inputs& in) { return in.sound; }},
      {"music added",
       [](const Inputs& in) {
         return tasks::AddMusicRequest{in.film.string(), {{in.sound.string(), 0.5, 1, 0, std::nullopt}}, 1.0, {}};
       },
       "music.mp4"},
      {"music track",
       [](const Inputs& in) {
         return tasks::AddMusicRequest{in.film.string(), {{in.sound.string(), 0.5, 1, 0, std::nullopt}}, 1.0, {}};
       },
       "track.mp4", [](const Inputs& in) { return in.sound; }},
      {"join's first",
       [](const Inputs& in) { return tasks::JoinRequest{{in.film.string(), in.second.string()}}; }, "joined.mp4"},
      {"join's second",
       [](const Inputs& in) { return tasks::JoinRequest{{in.film.string(), in.second.string()}}; }, "joined2.mp4",
       [](const Inputs& in) { return in.second; }},
      {"rotate", [](const Inputs& in) { return tasks::RotateRequest{in.film.string(), tasks::Turn::left90, false}; },
       "turned.mp4"},
      {"rotate anew",
       [](const Inputs& in) { return tasks::RotateRequest{in.film.string(), tasks::Turn::right90, true}; },
       "recoded.mp4"},
  };
  return all;
}

class ChangedInput : public ::testing::TestWithParam<Rewrite> {};

TEST_P(ChangedInput, AnInputRewrittenWhileAToolReadsItIsNeverDelivered) {
  HeldTools tools;
  HeldHarness h(tools);
  const fs::path folder = h.t.home / "films";
  fs::create_directories(folder);
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const Inputs in{folder / "film.mp4", folder / "second.mp4", folder / "sound.m4a"};
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    fs::copy_file(testing::media_path("pitch_h264.mp4"), in.film);
    fs::copy_file(testing::media_path("pitch_h264.mp4"), in.second);
    fs::copy_file(testing::media_path("audio.m4a"), in.sound);
    const fs::path changed = c.changed(in);
    const fs::path other = testing::media_path(changed == in.sound ? "audio.mp3" : "h264_aac.mp4");
    auto record = h.run_changing(c.request(in), folder / c.output, tools, changed, GetParam(), other);
    if (!record) continue;
    EXPECT_EQ(record->state, TaskState::failed);
    EXPECT_EQ(record->error, "task.error.input_changed");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / c.output)));
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_TRUE(entry.path() == in.film || entry.path() == in.second || entry.path() == in.sound)
          << "left: " << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, ChangedInput, ::testing::Values(Rewrite::other_size, Rewrite::same_size),
                         [](const auto& info) {
                           return std::string(info.param == Rewrite::other_size ? "OtherSize" : "SameSize");
                         });

// On exFAT the change time is the modification time: a file rewritten to
// another size with its time set back differs in its size alone.
TEST(ChangedInputOnExfat, AFileRewrittenToAnotherSizeIsToldByItsSize) {
  testing::FuseDrive drive(testing::FuseDrive::Format::exfat);
  if (!drive.mounted()) GTEST_SKIP() << "no FUSE exFAT drive here";
  HeldTools tools;
  HeldHarness h(tools);
  const fs::path film = drive.path() / "film.mp4";
  testing::write_file(film, testing::read_file(testing::media_path("pitch_h264.mp4")));
  const fs::path output = h.t.home / "trim.mp4";
  auto record = h.run_changing(tasks::TrimRequest{film.string(), 3.3, 9.7, false}, output, tools, film,
                               Rewrite::other_size, testing::media_path("h264_aac.mp4"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, TaskState::failed);
  EXPECT_EQ(record->error, "task.error.input_changed");
  EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
}

}  // namespace
}  // namespace brova::orchestrator
