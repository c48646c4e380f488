// Convert and extract: which codecs block a remux, the level limits of the
// re-encode, and the command lines.
#include "tasks/convert_jobs.h"

#include <gtest/gtest.h>

#include "tasks/job_builder.h"
#include "tasks/media_records.h"

namespace brova::tasks {
namespace {

using Args = std::vector<std::string>;
using media::MediaInfo;
using Kind = ConvertBlocker::Kind;

// An 8 s, 1920x1080, 30 fps recording with the picture as stream 0 and one sound track per codec
// after it. The size of the list at each step is the next index, so indices match positions; an
// empty optional stands for an unknown sound codec.
MediaInfo film(std::string video_codec, std::vector<std::optional<std::string>> audio_codecs) {
  auto video = testing::video_stream(0, std::move(video_codec), 1920, 1080);
  video.video->fps = 30.0;
  std::vector<media::StreamInfo> streams = {video};
  for (auto& codec : audio_codecs) streams.push_back(testing::audio_stream(streams.size(), std::move(codec)));
  return testing::media_of(streams, 8);
}

TEST(ConvertBlockers, CodecsThatBlockARemux) {
  struct Case {
    const char* name;
    MediaInfo info;
    // Blockers are listed in stream order, one per stream: two opus tracks around a flac give
    // three entries, not two. An unknown codec blocks too and is reported with an empty name.
    std::vector<ConvertBlocker> blockers;
  };
  const Case cases[] = {
      {"h264 and aac", film("h264", {"aac"}), {}},
      {"hevc, mp3, ac3, eac3", film("hevc", {"mp3", "ac3", "eac3"}), {}},
      {"opus sound", film("h264", {"opus"}), {{Kind::audio_codec, "opus"}}},
      {"vp9 with two aac tracks", film("vp9", {"aac", "aac"}), {{Kind::video_codec, "vp9"}}},
      {"sound codec unknown", film("h264", {std::nullopt}), {{Kind::audio_codec, ""}}},
      {"every blocking track", film("vp9", {"opus", "flac", "opus"}),
       {{Kind::video_codec, "vp9"}, {Kind::audio_codec, "opus"}, {Kind::audio_codec, "flac"},
        {Kind::audio_codec, "opus"}}},
  };
  for (const auto& c : cases) {
    auto blockers = find_convert_blockers(c.info);
    ASSERT_TRUE(blockers) << c.name;
    EXPECT_EQ(*blockers, c.blockers) << c.name;
  }
  // Without a picture the answer is an error rather than an empty list, which would mean that a
  // remux is possible.
  auto sound = testing::media_of({testing::audio_stream(0, "aac")}, 3);
  EXPECT_EQ(find_convert_blockers(sound).error().kind, TaskErrorKind::no_video);
}

TEST(ConvertRemuxJob, EveryStreamCopiedUnlessBlocked) {
  // HEVC in MP4 gets the hvc1 tag, which Apple players need; +faststart moves the index to the
  // front so playback can start before the whole file is read. Streams are mapped one by one, by
  // index.
  auto job = convert_remux_job("/v/a.mkv", film("hevc", {"aac", "ac3"}), "/v/a.mp4");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->args, (Args{"-i", "/v/a.mkv", "-map", "0:0", "-map", "0:1", "-map", "0:2", "-c", "copy", "-tag:v",
                             "hvc1", "-movflags", "+faststart", "/v/a.mp4"}));
  EXPECT_DOUBLE_EQ(*job->duration_s, 8);
  EXPECT_FALSE(job->recodes_video);
  EXPECT_EQ(convert_remux_job("/v/a.mkv", film("h264", {"opus"}), "/v/a.mp4").error().kind,
            TaskErrorKind::cannot_remux);
}

TEST(LevelLimits, WithinLevelFiveOne) {
  struct Case {
    std::uint32_t width, height;
    double fps;
    // Level 5.1 allows 36,864 macroblocks of 16x16 a frame and 983,040 a second. 3840x2160 is 240
    // x 135, or 32,400 of them: at 60 fps that is 1,944,000 a second, at 30 it is 972,000 and
    // fits. 4096x2160 needs 1,036,800 even at 30, so it is scaled too, to 3948x2082.
    LevelLimits limited;
  };
  // A rate that is too high drops to a whole fraction of 30 or less, not to the highest that fits:
  // 1920x1080 at 240 becomes 30 though 120 passes on its own, and 2560x1440 at 144 becomes 144 / 5
  // = 28.8.
  const Case cases[] = {
      {3840, 2160, 60, {3840, 2160, 30}},
      {3840, 2160, 60000.0 / 1001, {3840, 2160, 30000.0 / 1001}},
      {4096, 2160, 60, {3948, 2082, 30}},
      {7680, 4320, 30, {3822, 2150, 30}},
      {1920, 1080, 120, {1920, 1080, 120}},
      {1920, 1080, 240, {1920, 1080, 30}},
      {2560, 1440, 144, {2560, 1440, 28.8}},
      {1280, 720, 24, {1280, 720, 24}},
  };
  for (const auto& c : cases) {
    const auto got = level_limits(c.width, c.height, c.fps);
    EXPECT_EQ(got.width, c.limited.width) << c.width << "x" << c.height << "@" << c.fps;
    EXPECT_EQ(got.height, c.limited.height) << c.width << "x" << c.height << "@" << c.fps;
    EXPECT_NEAR(got.fps, c.limited.fps, 1e-9) << c.width << "x" << c.height << "@" << c.fps;
  }
}

// Gives the value after the first -vf, or a fixed text so that a failed comparison shows the
// option was absent. The result refers into args or to the static string, so args must outlive its
// use. Testing i + 1 keeps an empty list and a trailing -vf from reading past the end.
const std::string& vf_of(const Args& args) {
  static const std::string none = "(no -vf)";
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-vf") return args[i + 1];
  return none;
}

TEST(ConvertRecodeJob, LimitsTheDisplayedPictureAndKeepsAac) {
  // A phone video stored 1920 x 1080 and turned a quarter: limited as 1080 x 1920, nothing scaled.
  MediaInfo phone = film("hevc", {"aac"});
  phone.streams[0].video->rotation = 90;
  auto job = convert_recode_job("/v/p.mov", phone, VideoEncoder::open_h264, "/v/p.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  EXPECT_EQ(Args(job->args.begin(), job->args.begin() + 8),
            (Args{"-i", "/v/p.mov", "-map", "0:0", "-map", "0:1", "-vf", "format=yuv420p"}));
  Args tail = {"-c:a:0", "copy", "-movflags", "+faststart", "/v/p.mp4"};
  EXPECT_EQ(Args(job->args.end() - tail.size(), job->args.end()), tail);
  EXPECT_TRUE(job->recodes_video);

  // Over the level in both rate and area, with sound that is not copied, so everything changes at
  // once: 60 to 30 fps, 4096x2160 to 3948x2082, six opus channels to stereo AAC.
  MediaInfo fast = film("vp9", {"opus"});
  fast.streams[0].video->width = 4096;
  fast.streams[0].video->height = 2160;
  fast.streams[0].video->fps = 60.0;
  fast.streams[1].audio->channels = 6;
  job = convert_recode_job("/v/f.webm", fast, VideoEncoder::open_h264, "/v/f.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  // The 0.008333 s shift is half a frame at 60 fps, 1/120 s. AVTB counts microseconds, fine enough
  // to hold it, so it is set before the shift.
  EXPECT_EQ(vf_of(job->args),
            "settb=AVTB,setpts=PTS-0.008333/TB,fps=30:round=up,settb=AVTB,scale=3948:2082,format=yuv420p");
  tail = {"-c:a:0", "aac", "-b:a:0", "192k", "-filter:a:0", "aresample=async=1:min_hard_comp=0.02", "-ac:a:0", "2", "-movflags", "+faststart", "/v/f.mp4"};
  EXPECT_EQ(Args(job->args.end() - tail.size(), job->args.end()), tail);

  MediaInfo silent = film("mpeg4", {});
  job = convert_recode_job("/v/s.avi", silent, VideoEncoder::open_h264, "/v/s.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  EXPECT_EQ(std::count(job->args.begin(), job->args.end(), "-map"), 1);
  EXPECT_EQ(std::count(job->args.begin(), job->args.end(), "-c:a"), 0);

  // An AVI's picture is timed finer than its whole frames.
  MediaInfo avi = film("mpeg4", {"mp3"});
  avi.container = "avi";
  avi.streams[0].reorder_frames = 1;
  job = convert_recode_job("/v/a.avi", avi, VideoEncoder::open_h264, "/v/a.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  EXPECT_TRUE(vf_of(job->args).starts_with("settb=1/90000,format=")) << vf_of(job->args);
  // Ticks of 1/90000 s make a 30 fps frame 3,000 ticks long, leaving room for times between whole
  // frames; passthrough keeps each frame's own time instead of forcing a steady rate.
  const Args fine = {"-fps_mode", "passthrough", "-enc_time_base:v", "1/90000"};
  EXPECT_NE(std::search(job->args.begin(), job->args.end(), fine.begin(), fine.end()), job->args.end());
}

// A game recording's every sound track is kept, each by its own codec
// rule; the 8-bit H.264 written from a 10-bit picture says so.
TEST(ConvertRecodeJob, KeepsEverySoundTrackAndSaysWhereItLowersTheDepth) {
  MediaInfo game = film("hevc", {"aac", "opus"});
  auto job = convert_recode_job("/v/g.mkv", game, VideoEncoder::open_h264, "/v/g.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  EXPECT_EQ(Args(job->args.begin(), job->args.begin() + 8),
            (Args{"-i", "/v/g.mkv", "-map", "0:0", "-map", "0:1", "-map", "0:2"}));
  const Args first = {"-c:a:0", "copy"};
  const Args second = {"-c:a:1", "aac", "-b:a:1", "192k"};
  EXPECT_NE(std::search(job->args.begin(), job->args.end(), first.begin(), first.end()), job->args.end());
  EXPECT_NE(std::search(job->args.begin(), job->args.end(), second.begin(), second.end()), job->args.end());
  EXPECT_FALSE(job->lowers_picture_depth);

  // Nothing but the pixel format differs from the job before, so the flag follows from the 10-bit
  // source.
  game.streams[0].video->pix_fmt = "yuv420p10le";
  job = convert_recode_job("/v/g.mkv", game, VideoEncoder::open_h264, "/v/g.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->lowers_picture_depth);
}

TEST(ConvertRecodeJob, SideLimitAppliesToTheLevelLimitedPicture) {
  // 8K comes down to 3822 x 2150 and is converted.
  MediaInfo eight_k = film("h264", {"aac"});
  eight_k.streams[0].video->width = 7680;
  eight_k.streams[0].video->height = 4320;
  auto job = convert_recode_job("/a.mkv", eight_k, VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  EXPECT_EQ(vf_of(job->args), "scale=3822:2150,format=yuv420p");

  // A strip within the level's area keeps its 8192 pixels and is refused.
  MediaInfo strip = film("h264", {"aac"});
  // 8192 x 64 is 524,288 pixels, far below 3822 x 2150, so the level does not scale it and the
  // long side stays too long.
  strip.streams[0].video->width = 8192;
  strip.streams[0].video->height = 64;
  EXPECT_EQ(convert_recode_job("/a", strip, VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg).error().kind,
            TaskErrorKind::frame_too_big);
}

TEST(ConvertRecodeJob, Refusals) {
  auto sound = testing::media_of({testing::audio_stream(0, "aac")}, 3);
  EXPECT_EQ(convert_recode_job("/a", sound, VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg).error().kind,
            TaskErrorKind::no_video);
}

TEST(ExtractJob, CodecArgumentsByFormat) {
  MediaInfo surround = film("h264", {"aac", "ac3"});
  surround.streams[2].audio->channels = 6;
  struct Case {
    const char* name;
    // The stream's index in the file, not its place among the sound tracks: 2 picks the ac3 at
    // 0:2. Empty picks the aac at 0:1, the first sound.
    std::optional<std::uint32_t> track;
    ExtractFormat format;
    const char* output;
    // The options between input and output. A copy carries no filter or channel count; a re-encode
    // starts its times at zero and lets aresample fill gaps. Six channels are mixed to stereo for
    // AAC and MP3 but stay in WAV.
    Args codec_args;
  };
  const Case cases[] = {
      {"m4a from aac copies", std::nullopt, ExtractFormat::m4a, "/o.m4a",
       {"-map", "0:1", "-c:a", "copy", "-movflags", "+faststart"}},
      {"m4a from 5.1 ac3", 2, ExtractFormat::m4a, "/o.m4a",
       {"-map", "0:2", "-c:a", "aac", "-b:a", "192k", "-ac", "2", "-af", "asetpts=PTS-STARTPTS,aresample=async=1:min_hard_comp=0.02", "-movflags",
        "+faststart"}},
      {"wav keeps six channels", 2, ExtractFormat::wav, "/o.wav",
       {"-map", "0:2", "-c:a", "pcm_s16le", "-af", "asetpts=PTS-STARTPTS,aresample=async=1:min_hard_comp=0.02"}},
      {"mp3 from stereo", 1, ExtractFormat::mp3, "/o.mp3",
       {"-map", "0:1", "-c:a", "libmp3lame", "-q:a", "2", "-af", "asetpts=PTS-STARTPTS,aresample=async=1:min_hard_comp=0.02"}},
      {"mp3 from 5.1", 2, ExtractFormat::mp3, "/o.mp3",
       {"-map", "0:2", "-c:a", "libmp3lame", "-q:a", "2", "-ac", "2", "-af", "asetpts=PTS-STARTPTS,aresample=async=1:min_hard_comp=0.02"}},
  };
  for (const auto& c : cases) {
    auto job = extract_job("/v/a.mkv", surround, c.track, c.format, c.output);
    ASSERT_TRUE(job) << c.name;
    Args want = {"-i", "/v/a.mkv"};
    want.insert(want.end(), c.codec_args.begin(), c.codec_args.end());
    want.push_back(c.output);
    EXPECT_EQ(job->args, want) << c.name;
    EXPECT_DOUBLE_EQ(*job->duration_s, 8) << c.name;
    EXPECT_FALSE(job->recodes_video) << c.name;
  }
  // Stream 0 exists but is the picture, so asking for its sound is stream_not_found, and the error
  // carries the index asked for.
  auto video_track = extract_job("/v/a.mkv", surround, 0, ExtractFormat::wav, "/o.wav");
  EXPECT_EQ(video_track.error(), (TaskError{TaskErrorKind::stream_not_found, {}, 0}));
  EXPECT_EQ(extract_job("/v/a.mkv", film("h264", {}), std::nullopt, ExtractFormat::mp3, "/o.mp3").error().kind,
            TaskErrorKind::no_audio);
}

TEST(ConvertTaskJob, MaxCompatChoosesTheReencode) {
  JobContext context;
  context.analyses = {film("h264", {"aac"})};
  context.output = "/v/o.mp4";
  auto remux = build_task_job(ConvertRequest{"/v/a.mkv", false}, context);
  ASSERT_TRUE(remux);
  EXPECT_FALSE(remux->recodes_video);
  // A re-encode needs an encoder in the context and is refused without one, while the remux above
  // was built with none set.
  EXPECT_EQ(build_task_job(ConvertRequest{"/v/a.mkv", true}, context).error().kind, CommandErrorKind::no_encoder);
  context.encoder = VideoEncoder::open_h264;
  EXPECT_TRUE(build_task_job(ConvertRequest{"/v/a.mkv", true}, context)->recodes_video);
  context.output = "/v/o.wav";
  auto extract = build_task_job(ExtractRequest{"/v/a.mkv", ExtractFormat::wav, std::nullopt}, context);
  ASSERT_TRUE(extract);
  EXPECT_EQ(extract->args.back(), "/v/o.wav");
}

}  // namespace
}  // namespace brova::tasks
