// Outputs of the MP4 family whose muxer refuses a copy of a stream: MOV
// takes no Opus, FLAC, VP9 or AV1. A sound it refuses is encoded to AAC on
// every route that copies, so the user's choice of name still works, judged
// by content against the source on the "sync_*" fixtures; a picture it
// refuses is refused before the start, alike in task_prepare and task_start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/prepare.h"
#include "queue/encoders.h"
#include "support/av_sync.h"
#include "support/fixture_media.h"
#include "content_harness.h"
#include "tasks/smart_numbers.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

class UncopyableSound : public ::testing::Test, protected testing::ContentHarness {
 protected:
  std::string sound_codec(const fs::path& file) {
    auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe",
                                    {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                                     "-of", "csv=p=0", file.string()}});
    EXPECT_TRUE(run.ok() && run->exit_code == 0);
    return run.ok() ? std::string(tasks::trim_white_space(run->stdout_bytes)) : std::string();
  }

  // The output's sound from `out_from` on is the source's from `source_from`,
  // to 2 ms, every half second over `length` seconds.
  void expect_sound_of(const testing::AvTimeline& out, double out_from, const testing::AvTimeline& source,
                       double source_from, double length) {
    int compared = 0;
    for (double at = 0.1; at < length - 0.15; at += 0.5) {
      auto lag = testing::sound_lag(out.sound, out_from + at, source.sound, source_from + at);
      ASSERT_TRUE(lag) << "the output's sound at " << at << " s is not the source's";
      EXPECT_NEAR(*lag, 0.0, 0.002) << "at " << at << " s of the output";
      ++compared;
    }
    EXPECT_GE(compared, 4);
  }
};

// A turn by metadata copies the picture; a sound the output cannot copy is
// encoded. Into the MOV the user picked (Opus), and into the proposed name
// for FLAC, which this ffmpeg writes into MP4 only as an experiment.
TEST_F(UncopyableSound, TurnByMetadataEncodesTheSoundItCannotCopy) {
  const fs::path opus = testing::media_path("sync_opus.mkv");
  const fs::path flac = h.t.home / "flac.mkv";
  auto made = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffmpeg",
                                   {"-v", "error", "-y", "-i", opus.string(), "-map", "0", "-c:v", "copy", "-c:a",
                                    "flac", flac.string()}});
  ASSERT_TRUE(made.ok() && made->exit_code == 0);
  for (const fs::path& input : {opus, flac}) {
    const tasks::RotateRequest rotate{input.string(), tasks::Turn::right90, false};
    fs::path output = h.t.home / "turned.mov";
    if (input == flac) {
      auto analyses = analyze_inputs(h.t.app, rotate);
      ASSERT_TRUE(analyses);
      output = default_output_path(rotate, *analyses, "girado", facts).value();
      EXPECT_EQ(output.extension(), ".mp4");
    }
    const auto record = h.run_here(rotate, output, facts);
    ASSERT_EQ(record.state, TaskState::done) << input << ": " << record.error.value_or("");
    EXPECT_EQ(sound_codec(output), "aac") << input;
    const testing::AvTimeline source = timeline(input);
    const testing::AvTimeline out = timeline(output);
    ASSERT_EQ(out.frames.size(), source.frames.size()) << input;
    expect_sound_of(out, out.frames.front(), source, source.frames.front(),
                    source.frames.back() - source.frames.front());
  }
}

// An Ogg Opus file cut quickly into a MOV: its sound cut to the sample is
// encoded to AAC instead of Opus.
TEST_F(UncopyableSound, QuickTrimOfOggOpusIntoMov) {
  const fs::path input = testing::media_path("sync.opus");
  const fs::path output = h.t.home / "cut.mov";
  const double from = 2.31;
  const double to = 6.7;
  const auto record = h.run_here(tasks::TrimRequest{input.string(), from, to, false}, output, facts);
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  EXPECT_EQ(sound_codec(output), "aac");
  const testing::AvTimeline source = timeline(input);
  const testing::AvTimeline out = timeline(output);
  EXPECT_NEAR(static_cast<double>(out.sound.size()) / testing::kSyncRate, to - from, 0.03);
  expect_sound_of(out, 0, source, from, to - from);
}

// A VP9 picture cannot be copied into MOV: every kind that copies it is
// refused with the same key by task_prepare and task_start, nothing written;
// the proposed name holds it.
TEST_F(UncopyableSound, ACopiedPictureTheMovCannotHoldIsRefusedAlike) {
  auto encoders = std::make_shared<queue::Encoders>();
  encoders->finish({VideoEncoder::open_h264}, ffmpeg::kCurrentFfmpeg);
  h.t.app->manage(encoders);
  const std::string webm = testing::media_path("sync.webm");
  const std::string music = testing::media_path("sync.flac");
  const tasks::TaskRequest requests[] = {
      tasks::MuteRequest{webm},
      tasks::AddMusicRequest{webm, {tasks::MixTrack{music, 1.0, 0.0, 0.0, std::nullopt}}, 1.0, {}},
      tasks::JoinRequest{{webm, webm}},
      tasks::RotateRequest{webm, tasks::Turn::half, false},
  };
  const fs::path output = h.t.home / "out.mov";
  for (const auto& request : requests) {
    const std::string kind(tasks::task_kind_name(request));
    auto answer = prepare_output(h.t.app, request, "", output);
    ASSERT_FALSE(answer) << kind;
    EXPECT_STREQ(tasks::command_error_key(answer.error()), "task.error.wrong_container") << kind;
    auto prepared = prepare_task(h.t.app, request, output, false);
    ASSERT_TRUE(prepared) << kind;
    auto started = h.tasks->register_task(*prepared);
    ASSERT_FALSE(started) << kind;
    EXPECT_STREQ(tasks::command_error_key(started.error()), "task.error.wrong_container") << kind;
    EXPECT_FALSE(fs::exists(output)) << kind;

    auto proposed = prepare_output(h.t.app, request, "x", std::nullopt);
    ASSERT_TRUE(proposed) << kind << ": " << tasks::command_error_key(proposed.error());
    EXPECT_NE(proposed->output.extension(), ".mov") << kind;
  }
  EXPECT_TRUE(h.tasks->list_tasks().empty());
}

}  // namespace
}  // namespace brova::orchestrator
