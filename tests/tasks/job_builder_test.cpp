// The job builder's dispatch: missing analyses, the encoder a re-encode needs,
// and each wired kind reaching its builder.
#include "tasks/job_builder.h"

#include <gtest/gtest.h>

#include "tasks/media_records.h"

namespace brova::tasks {
namespace {

// Picture on stream 0 and sound on stream 1, 10 s long; every case below that has analyses passes
// this one first, as analysis 0.
media::MediaInfo film() {
  auto video = testing::video_stream(0, "h264", 1280, 720);
  video.video->fps = 30.0;
  return testing::media_of({video, testing::audio_stream(1, "aac")}, 10.0);
}

media::MediaInfo song() { return testing::media_of({testing::audio_stream(0, "mp3")}, 30.0); }

// Leaves the encoder empty unless a case passes one, so a job that must re-encode the picture
// fails here by default. The output path is the one the second test looks for.
JobContext context_with(std::vector<media::MediaInfo> analyses, std::optional<VideoEncoder> encoder = std::nullopt) {
  JobContext context;
  context.analyses = std::move(analyses);
  context.output = "/out/result.mp4";
  context.encoder = encoder;
  return context;
}

// Folds success and failure into one string, so one expected column serves both. The generic kind
// is handled first because its text lies in the detail, while the other kinds are told apart by
// their key.
std::string error_text(const Result<queue::JobSpec, CommandError>& job) {
  if (job) return "built";
  if (job.error().kind == CommandErrorKind::generic) return "generic: " + job.error().detail;
  return command_error_key(job.error());
}

TEST(JobBuilder, MissingAnalysesAndEncoders) {
  const MixTrack track{"/in/song.mp3", 1.0, 0, 0, std::nullopt};
  struct Case {
    const char* name;
    TaskRequest request;
    std::vector<media::MediaInfo> analyses;
    std::optional<VideoEncoder> encoder;
    std::string expected;
  };
  // Analysis 0 belongs to the edited file and the added sounds follow in request order. Two music
  // tracks therefore need three analyses: with film and song given, 0 and 1 are there and the
  // message names 2.
  const Case cases[] = {
      {"mute without analyses", MuteRequest{"/in/a.mp4"}, {}, std::nullopt, "generic: falta el análisis 0"},
      {"rotate without analyses", RotateRequest{"/in/a.mp4", Turn::half, false}, {}, std::nullopt,
       "generic: falta el análisis 0"},
      {"replace without the sound's analysis", ReplaceAudioRequest{"/in/a.mp4", "/in/song.mp3", std::nullopt},
       {film()}, std::nullopt, "generic: falta el análisis 1"},
      {"second track without analysis", AddMusicRequest{"/in/a.mp4", {track, track}, 1.0, {}}, {film(), song()},
       std::nullopt, "generic: falta el análisis 2"},
      {"rotate by re-encode without encoder", RotateRequest{"/in/a.mp4", Turn::right90, true}, {film()}, std::nullopt,
       "task.error.no_encoder"},
      {"rotate by copy", RotateRequest{"/in/a.mp4", Turn::right90, false}, {film()}, std::nullopt, "built"},
      {"rotate by re-encode", RotateRequest{"/in/a.mp4", Turn::left90, true}, {film()}, VideoEncoder::open_h264,
       "built"},
      {"mute", MuteRequest{"/in/a.mp4"}, {film()}, std::nullopt, "built"},
      {"replace", ReplaceAudioRequest{"/in/a.mp4", "/in/song.mp3", std::nullopt}, {film(), song()}, std::nullopt,
       "built"},
      {"add music", AddMusicRequest{"/in/a.mp4", {track}, 0.5, {}}, {film(), song()}, std::nullopt, "built"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(build_task_job(c.request, context_with(c.analyses, c.encoder))), c.expected) << c.name;
}

TEST(JobBuilder, WiredKindsWriteTheRequestedOutput) {
  const MixTrack track{"/in/song.mp3", 1.0, 2.0, 0, std::nullopt};
  // No encoder is passed for these four, so the rotation has its re-encode flag off; with the flag
  // on it would end in no_encoder.
  const TaskRequest requests[] = {MuteRequest{"/in/a.mp4"},
                                  ReplaceAudioRequest{"/in/a.mp4", "/in/song.mp3", std::nullopt},
                                  AddMusicRequest{"/in/a.mp4", {track}, 1.0, {}},
                                  RotateRequest{"/in/a.mp4", Turn::half, false}};
  for (const auto& request : requests) {
    // The song is passed to the mute and the rotation as well, which shows that a surplus analysis
    // does not stop them.
    auto job = build_task_job(request, context_with({film(), song()}));
    ASSERT_TRUE(job.ok()) << task_kind_name(request);
    EXPECT_EQ(job->args.back(), "/out/result.mp4") << task_kind_name(request);
    // The rotation may put its display option first, since ffmpeg applies it to the input that
    // follows it.
    EXPECT_TRUE(job->args.front() == "-i" || job->args.front().starts_with("-display_rotation"))
        << task_kind_name(request);
  }
}

}  // namespace
}  // namespace brova::tasks
