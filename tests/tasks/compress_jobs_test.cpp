/*
 * Checks the ffmpeg arguments for compressing a video to a target size, alone or together with a
 * cut, without running ffmpeg: the paths are only names and the file's analysis is handed in. The
 * first tests give compress_job a finished plan and look at the arguments it writes. The later
 * ones go through build_task_job, which checks the request, makes the plan from the target size
 * and the duration, and then writes the job. Most tests pin only the run of neighbouring arguments
 * they are about, so an unrelated option can change without touching them.
 */
#include "tasks/compress_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "media_records.h"
#include "tasks/job_builder.h"
#include "tasks/kept_segments.h"
#include "tasks/trim_jobs.h"

namespace brova::tasks {
namespace {

using testing::audio_stream;
using testing::media_of;
using testing::video_stream;
using Args = std::vector<std::string>;

constexpr auto kFacts = ffmpeg::kCurrentFfmpeg;
// Together with the tool facts this decides the encoder's name on the command line: libopenh264
// with kFacts, but libx264 with the facts used in the last test.
constexpr auto kEncoder = VideoEncoder::open_h264;

// A plan at 1,000,000 b/s video and 96,000 b/s sound, picture unchanged.
CompressPlan plain_plan(std::uint32_t width = 1920, std::uint32_t height = 1080) {
  // resized and fps_reduced keep their defaults, so the filter chain is only the pixel format. A
  // test that wants scaling or a lower frame rate sets the flag as well as the numbers.
  CompressPlan plan;
  plan.has_audio = true;
  plan.audio_bitrate = 96'000;
  plan.fps = 30;
  plan.video_bitrate = 1'000'000;
  plan.width = width;
  plan.height = height;
  return plan;
}

media::MediaInfo video_with_sound(double duration = 12) {
  auto info = media_of({video_stream(0, "h264", 1920, 1080), audio_stream(1, "aac")}, duration);
  // The size that a requested target is compared with: a target of 50,000,000 or more has nothing
  // to gain.
  info.size_bytes = 50'000'000;
  // A stated rate keeps "-r:v" out of the arguments; one test clears it to see the option appear.
  info.streams[0].video->fps = 30;
  return info;
}

// The arguments must stand next to each other and in this order, so an option is always checked
// with its own value.
bool has_run(const Args& args, const Args& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

// The key frames are fixed at 0 and 4 s, which matters only when a range is given. A refused job
// is reported here and gives an empty list, in which no run is found.
Args compress_args(const media::MediaInfo& info, const CompressPlan& plan, std::optional<Range> range = {}) {
  auto job = compress_job("/in.mp4", info, plan, kEncoder, "/out.mp4", range, {0.0, 4.0}, kFacts);
  EXPECT_TRUE(job) << task_error_key(job.error());
  return job ? job->args : Args{};
}

TEST(CompressJob, WholeFileCommandLine) {
  auto job = compress_job("/in.mp4", video_with_sound(), plain_plan(), kEncoder, "/out.mp4", std::nullopt, {}, kFacts);
  ASSERT_TRUE(job);
  // The one place where the whole list is pinned, so any change to the arguments for a plain job
  // shows up here. The plan's 1,000,000 and 96,000 b/s are written as 1000k and 96k.
  EXPECT_EQ(job->args, (Args{"-i", "/in.mp4", "-map", "0:0", "-map", "0:1", "-vf", "format=yuv420p", "-fps_mode",
                             "passthrough", "-enc_time_base:v", "filter", "-c:v", "libopenh264", "-profile:v", "high", "-rc_mode", "bitrate", "-b:v", "1000k", "-c:a",
                             "aac", "-b:a", "96k", "-filter:a:0", "aresample=async=1:min_hard_comp=0.02", "-movflags", "+faststart", "/out.mp4"}));
  EXPECT_EQ(job->duration_s, 12);
  EXPECT_TRUE(job->recodes_video);
  EXPECT_TRUE(job->aux_files.empty());
  EXPECT_EQ(job->output, "/out.mp4");
}

TEST(CompressJob, EncoderOfAPictureWithoutARateIsToldTheRateItsBitRateWasReckonedAt) {
  // Else one-pass rate control divides the bit rate by the time base's tick
  // rate and the first frames come out grey; each frame keeps its own time.
  auto info = video_with_sound();
  info.streams[0].video->fps.reset();
  // A time base of 1/1000 has 1000 ticks a second, far from the 30 frames the plan reckoned with.
  info.streams[0].video->time_base = "1/1000";
  // The rate follows directly after passthrough, so frames are still not repeated or dropped to
  // fit it.
  const Args told = {"-fps_mode", "passthrough", "-r:v", "30"};
  EXPECT_TRUE(has_run(compress_args(info, plain_plan()), told));
  EXPECT_TRUE(has_run(compress_args(info, plain_plan(), Range{5, 20}), told));
  const Args stated = compress_args(video_with_sound(), plain_plan());
  EXPECT_EQ(std::find(stated.begin(), stated.end(), "-r:v"), stated.end());
}

TEST(CompressJob, RangeIsCutAsTheExactTrimCutsItAndEndsAtTheFile) {
  // From the key frame at or before the start, the frames before it dropped
  // after the input, each frame kept at its own time.
  auto job = compress_job("/in.mp4", video_with_sound(12), plain_plan(), kEncoder, "/out.mp4", Range{5, 20}, {0, 4},
                          kFacts);
  ASSERT_TRUE(job);
  // The range 5 to 20 ends at the file's 12 s. The input is opened at key frame 4, one more second
  // is dropped after it, and the length is 12 - 5 = 7 s less half a millisecond.
  EXPECT_EQ(Args(job->args.begin(), job->args.begin() + 8), (Args{"-ss", "4", "-i", "/in.mp4", "-ss", "1", "-t", "6.9995"}));
  // Compared with the shared helper's own result, not with literal text, so the two cannot drift
  // apart.
  EXPECT_TRUE(has_run(job->args, own_frame_times_args(video_with_sound(12), kFacts)));
  // The job's duration is the full 7 s, without the half millisecond taken off for -t.
  EXPECT_EQ(job->duration_s, 7);
  auto inside = compress_args(video_with_sound(12), plain_plan(), Range{1.5, 4});
  // The key frame at or before 1.5 is 0, so the whole 1.5 s is dropped after the input. The length
  // is 4 - 1.5 = 2.5 s, again half a millisecond less.
  EXPECT_TRUE(has_run(inside, {"-i", "/in.mp4", "-ss", "1.5", "-t", "2.4995"}));
  // The whole file too: a constant rate would repeat frames of a variable-rate source.
  EXPECT_TRUE(
      has_run(compress_args(video_with_sound(12), plain_plan()), own_frame_times_args(video_with_sound(12), kFacts)));
}

TEST(CompressJob, SoundStreamChoice) {
  // Not marked default, it is still the file's sound.
  auto lone = media_of({video_stream(0, "h264", 1920, 1080), audio_stream(1, "aac")}, 10);
  // Ending the run with "-vf" shows that no further stream is mapped after this one.
  EXPECT_TRUE(has_run(compress_args(lone, plain_plan()), {"-map", "0:1", "-vf"}));
  // Every track is kept, in the file's order, whichever is the default.
  auto two = media_of({video_stream(0, "h264", 1920, 1080), audio_stream(1, "aac"), audio_stream(2, "aac")}, 10);
  two.streams[2].is_default = true;
  EXPECT_TRUE(has_run(compress_args(two, plain_plan()), {"-map", "0:0", "-map", "0:1", "-map", "0:2", "-vf"}));
  // Six channels are mixed down to two, in the track that has them; two stay.
  auto surround = lone;
  surround.streams[1].audio->channels = 6;
  EXPECT_TRUE(has_run(compress_args(surround, plain_plan()), {"-b:a", "96k", "-ac:a:0", "2", "-filter:a:0"}));
  EXPECT_FALSE(has_run(compress_args(lone, plain_plan()), {"-ac:a:0"}));
  two.streams[2].audio->channels = 6;
  // The number in -ac:a:1 counts the sound tracks of the output, not the streams of the file:
  // stream 2 is the second sound track.
  EXPECT_TRUE(has_run(compress_args(two, plain_plan()), {"-b:a", "96k", "-ac:a:1", "2", "-filter:a:0"}));
  // A plan without sound maps and encodes none.
  auto silent = plain_plan();
  // The flag and the bit rate go together: a plan without sound has none of either.
  silent.has_audio = false;
  silent.audio_bitrate = 0;
  const auto args = compress_args(lone, silent);
  EXPECT_FALSE(has_run(args, {"-map", "0:1"}));
  EXPECT_FALSE(has_run(args, {"-c:a"}));
}

TEST(CompressJob, CoverPictureIsPassedOver) {
  auto cover = video_stream(0, "mjpeg", 600, 600);
  // The cover is the first video stream in the file, so taking the first one would compress the
  // cover. The streams keep their numbers in the file, hence 0:1 and 0:2.
  cover.is_cover = true;
  auto info = media_of({cover, video_stream(1, "h264", 1920, 1080), audio_stream(2, "aac")}, 10);
  EXPECT_TRUE(has_run(compress_args(info, plain_plan()), {"-map", "0:1", "-map", "0:2"}));
}

TEST(CompressJob, FilterChainFollowsThePlan) {
  auto plan = plain_plan(1280, 720);
  // The flags ask for the filters; without them the plan's size and rate leave the chain as it is.
  plan.resized = true;
  plan.fps_reduced = true;
  plan.fps = 30;
  auto chain = compress_args(video_with_sound(), plan);
  const auto vf = std::find(chain.begin(), chain.end(), "-vf");
  // Stops the test if there is no filter option, since the lines below read the argument after it.
  ASSERT_NE(vf, chain.end());
  EXPECT_NE(vf[1].find("fps="), std::string::npos) << vf[1];
  EXPECT_NE(vf[1].find("scale="), std::string::npos) << vf[1];
  // The pixel format comes last, so it holds for whatever the other filters put out and is what
  // the encoder receives.
  EXPECT_TRUE(vf[1].ends_with("format=yuv420p")) << vf[1];
}

TEST(CompressJob, RefusesNoPictureAndPicturesAbove4096) {
  auto sound_only = media_of({audio_stream(0, "aac")}, 10);
  EXPECT_EQ(compress_job("/a", sound_only, plain_plan(), kEncoder, "/o.mp4", {}, {}, kFacts).error().kind,
            TaskErrorKind::no_video);
  // The limit applies to each side: 4096 passes, and 4097 is refused as width or as height. What
  // counts is the picture the encoder gets, so 7680x4320 passes when the plan scales it to
  // 1920x1080.
  struct Case {
    std::uint32_t width, height;
    bool resized;
    std::uint32_t plan_width, plan_height;
    bool refused;
  } cases[] = {
      {4096, 2160, false, 4096, 2160, false},
      {4097, 2160, false, 4097, 2160, true},
      {2160, 4097, false, 2160, 4097, true},
      {7680, 4320, true, 1920, 1080, false},  // scaled down first
  };
  for (const auto& c : cases) {
    auto info = media_of({video_stream(0, "h264", c.width, c.height)}, 10);
    auto plan = plain_plan(c.plan_width, c.plan_height);
    plan.resized = c.resized;
    auto job = compress_job("/a", info, plan, kEncoder, "/o.mp4", {}, {}, kFacts);
    // The job with a cut has to refuse the same pictures, here with no segments and no change to
    // the sound.
    auto cut = compress_cut_job("/a", info, plan, std::nullopt, AudioEditMode::keep, std::nullopt, kEncoder, "/o.mp4",
                                kFacts);
    EXPECT_EQ(!job && job.error().kind == TaskErrorKind::frame_too_big, c.refused) << c.width << "x" << c.height;
    EXPECT_EQ(!cut && cut.error().kind == TaskErrorKind::frame_too_big, c.refused) << c.width << "x" << c.height;
  }
}

// The job builder's part: the checks before the plan, the plan's duration,
// the size retry's rate and the encoder.
Result<queue::JobSpec, CommandError> build(const TaskRequest& request, const media::MediaInfo& info,
                                           std::optional<std::uint64_t> override_rate = {},
                                           std::optional<VideoEncoder> encoder = kEncoder) {
  // Stands for what the queue knows when it starts a job. Without an override the plan's own rate
  // is used, and an encoder of nullopt means that none is available. The ceiling flag stays at its
  // default.
  JobContext context;
  context.bitrate_override = override_rate;
  context.analyses = {info};
  context.output = "/out.mp4";
  context.encoder = encoder;
  return build_task_job(request, context);
}

// A job that was built gives nullopt, so one comparison covers both the accepted and the refused
// rows of a table.
std::optional<std::string> error_key(const Result<queue::JobSpec, CommandError>& job) {
  if (job) return std::nullopt;
  return task_error_key(job.error());
}

TEST(CompressBuilder, ChecksBeforeThePlan) {
  // 60 s long and 50,000,000 bytes; the rows below are chosen around these two numbers. A range
  // may end after the file but not start after it, nor hold a negative or NaN time. A target equal
  // to the file's size is refused, and one byte less is accepted.
  auto info = video_with_sound(60);
  struct Case {
    TaskRequest request;
    std::optional<std::string> key;
  } cases[] = {
      {CompressRequest{"/in.mp4", 5'000'000, Range{5, 1000}}, std::nullopt},
      {CompressRequest{"/in.mp4", 5'000'000, Range{70, 80}}, "task.trim.error.invalid_range"},
      {CompressRequest{"/in.mp4", 5'000'000, Range{-1, 10}}, "task.trim.error.invalid_range"},
      {CompressRequest{"/in.mp4", 5'000'000, Range{3, std::nan("")}}, "task.trim.error.invalid_range"},
      {CompressRequest{"/in.mp4", 50'000'000, std::nullopt}, "task.compress.error.already_small"},
      {CompressRequest{"/in.mp4", 49'999'999, std::nullopt}, std::nullopt},
      {CompressRequest{"/in.mp4", 1'000, std::nullopt}, "task.compress.error.impossible"},
      {CompressCutRequest{"/in.mp4", 5'000'000, std::vector<Segment>{}, false, std::nullopt},
       "task.error.unknown_duration"},
      {CompressCutRequest{"/in.mp4", 50'000'000, std::nullopt, false, std::nullopt},
       "task.compress.error.already_small"},
      {CompressCutRequest{"/in.mp4", 5'000'000, std::vector<Segment>{{0, 0.05}}, false, std::nullopt},
       "task.segments.too_short"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_key(build(c.request, info)), c.key) << task_kind_name(c.request);

  // Without a duration a target size cannot be turned into a bit rate.
  auto no_duration = video_with_sound(60);
  no_duration.duration_s.reset();
  EXPECT_EQ(error_key(build(CompressRequest{"/in.mp4", 5'000'000, std::nullopt}, no_duration)),
            "task.error.unknown_duration");
  // The same request is accepted above with an encoder, so the missing encoder is the only cause.
  EXPECT_EQ(error_key(build(CompressRequest{"/in.mp4", 5'000'000, std::nullopt}, info, {}, std::nullopt)),
            "task.error.no_encoder");
  EXPECT_EQ(error_key(build(CompressCutRequest{"/in.mp4", 5'000'000, std::nullopt, false, std::nullopt}, info, {},
                            std::nullopt)),
            "task.error.no_encoder");
}

TEST(CompressBuilder, PlansForTheRangeOrTheKeptTotalAndTakesTheRetryRate) {
  auto info = video_with_sound(60);
  const CompressRequest ranged{"/in.mp4", 5'000'000, Range{5, 1000}};
  auto job = build(ranged, info);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->duration_s, 55);
  // The builder's arguments must be those of compress_job with a plan for 55 s, the part of 5 to
  // 1000 that lies within the 60 s. The range itself is passed on unclipped, and there are no key
  // frames because the context has none.
  EXPECT_EQ(job->args, compress_job("/in.mp4", info, plan_compress(info, 55, 5'000'000).value(), kEncoder,
                                    "/out.mp4", Range{5, 1000}, {}, kFacts)
                           ->args);
  EXPECT_EQ(request_compress_plan(ranged, info).value(), plan_compress(info, 55, 5'000'000).value());

  const CompressCutRequest cut{"/in.mp4", 5'000'000, std::vector<Segment>{{0, 10}, {20, 30}}, false, std::nullopt};
  // The segments 0 to 10 and 20 to 30 keep 20 s in all, and the cut must be planned as if the file
  // were that long.
  auto kept = info;
  kept.duration_s = 20;
  EXPECT_EQ(request_compress_plan(cut, info).value(), plan_compress(kept, 20, 5'000'000).value());
  EXPECT_EQ(build(cut, info)->duration_s, 20);

  for (const TaskRequest& request : {TaskRequest(ranged), TaskRequest(cut)}) {
    // The override replaces the plan's rate in both kinds of job: 1,500,000 b/s is written as
    // 1500k.
    auto retried = build(request, info, 1'500'000);
    ASSERT_TRUE(retried);
    EXPECT_TRUE(has_run(retried->args, {"-b:v", "1500k"})) << task_kind_name(request);
  }
}

// After a first run past its target the retry's rate is a ceiling, which
// libx264 has to be told.
TEST(CompressBuilder, RetryRateAsACeiling) {
  auto info = video_with_sound(60);
  const CompressCutRequest cut{"/in.mp4", 5'000'000, std::vector<Segment>{{0, 10}, {20, 30}}, false, std::nullopt};
  for (const TaskRequest& request : {TaskRequest(CompressRequest{"/in.mp4", 5'000'000, std::nullopt}), TaskRequest(cut)}) {
    for (const bool ceiling : {false, true}) {
      JobContext context;
      context.bitrate_override = 1'500'000;
      context.bitrate_ceiling = ceiling;
      context.analyses = {info};
      context.output = "/out.mp4";
      context.encoder = kEncoder;
      // With these facts the same encoder value is written as libx264.
      context.tool_facts = ffmpeg::ToolFacts{ffmpeg::ToolVersion{5, 1}, false};
      auto job = build_task_job(request, context);
      ASSERT_TRUE(job);
      EXPECT_TRUE(has_run(job->args, {"-c:v", "libx264"}));
      // Compares with the flag, so the limit must be present for a ceiling and absent without one.
      // The maximum equals the rate, and the buffer is half of it: 750k, or half a second at
      // 1500k.
      EXPECT_EQ(has_run(job->args, {"-b:v", "1500k", "-maxrate", "1500k", "-bufsize", "750k"}), ceiling)
          << task_kind_name(request);
    }
  }
}

}  // namespace
}  // namespace brova::tasks
