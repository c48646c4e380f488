#include "tasks/copied_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tasks/convert_jobs.h"
#include "tasks/join_jobs.h"
#include "tasks/kind_jobs.h"
#include "tasks/sound_edits.h"

namespace brova::tasks {
namespace {

using Args = std::vector<std::string>;

media::MediaInfo avi(const char* codec, std::uint32_t reorder_frames) {
  media::MediaInfo info;
  info.container = "avi";
  info.duration_s = 16;
  media::StreamInfo picture;
  picture.index = 0;
  picture.kind = media::StreamKind::video;
  picture.codec = codec;
  picture.reorder_frames = reorder_frames;
  picture.video = media::VideoInfo{};
  picture.video->width = 320;
  picture.video->height = 240;
  picture.video->fps = 25;
  media::StreamInfo sound;
  sound.index = 1;
  sound.kind = media::StreamKind::audio;
  sound.codec = "mp3";
  sound.audio = media::AudioInfo{};
  sound.audio->channels = 2;
  info.streams = {picture, sound};
  return info;
}

std::string graph_of(const queue::JobSpec& job) {
  auto it = std::find(job.args.begin(), job.args.end(), "-filter_complex");
  return it != job.args.end() && it + 1 != job.args.end() ? *(it + 1) : std::string();
}

// An AVI's MPEG-4 picture with B-frames copied gets the display times ffmpeg
// makes from its frame types, which it plays the file at: late by the
// reorder delay against the sound, which keeps its own times.
TEST(CopiedPicture, AnAvisMpeg4PictureGetsTheDisplayTimesFfmpegPlaysItAt) {
  const auto mpeg4 = avi("mpeg4", 1);
  EXPECT_EQ(copied_picture_input_args(mpeg4), (Args{"-fflags", "+genpts"}));
  EXPECT_EQ(copied_picture_inputs("/v/a.avi", mpeg4, mpeg4.streams[0]),
            (Args{"-fflags", "+genpts", "-i", "/v/a.avi", "-map", "0:0", "-map", "0:1"}));
  auto mute = mute_args("/v/a.avi", mpeg4, "/v/a.mp4");
  ASSERT_TRUE(mute);
  EXPECT_EQ(Args(mute->args.begin(), mute->args.begin() + 4), (Args{"-fflags", "+genpts", "-i", "/v/a.avi"}));
  // Added music: the original sound mixed at its own times.
  const MixTrack track{"/v/song.mp3", 1, 0, 0, std::nullopt};
  const auto song = avi("mpeg4", 0);
  const std::vector<MixInput> tracks{{track, song}};
  auto music = add_music_args("/v/a.avi", mpeg4, tracks, 1, {}, "/v/a.mp4");
  ASSERT_TRUE(music);
  EXPECT_NE(graph_of(*music).find("[0:1]aresample=async=1:min_hard_comp=0.02:first_pts=0"), std::string::npos)
      << graph_of(*music);
}

TEST(CopiedPicture, NothingMovesWithoutReorderingOrWhereTheTypesDoNotTellTheOrder) {
  for (const auto& info : {avi("mpeg4", 0), avi("h264", 2)}) {
    EXPECT_TRUE(copied_picture_input_args(info).empty());
    EXPECT_EQ(copied_picture_inputs("/v/a.avi", info, info.streams[0]),
              (Args{"-i", "/v/a.avi", "-map", "0:0", "-map", "0:1"}));
  }
  auto mp4 = avi("mpeg4", 1);
  mp4.container = "mov,mp4,m4a,3gp,3g2,mj2";
  EXPECT_TRUE(copied_picture_input_args(mp4).empty());
}

// The options before the input whose picture is copied, at every job that
// copies it: a program stream's times filled in for Matroska, an AVI's
// display times.
TEST(CopiedPicture, EveryCopyGetsTheSameOptionsBeforeItsInput) {
  using Job = std::function<JobResult(const media::MediaInfo&, const std::string& output)>;
  media::MediaInfo song;
  song.duration_s = 200;
  song.streams = {avi("mpeg4", 0).streams[1]};
  song.streams[0].index = 0;
  const std::vector<MixInput> tracks{{MixTrack{"/v/song.mp3", 1, 0, 0, std::nullopt}, song}};
  const auto join = [](media::MediaInfo info, const std::string& output, bool sound, bool lengths) {
    if (!sound) info.streams.pop_back();
    if (!lengths) info.duration_s.reset();
    const std::vector<media::MediaInfo> infos{info, info};
    return join_copy_job({{"/v/a", &infos[0]}, {"/v/b", &infos[1]}}, "/l", output);
  };
  struct Site {
    const char* name;
    Job job;
    Args after;  // what follows the options up to the input
    bool joins = false;  // a join of pictures a copy would show out of order is made anew
  };
  const std::vector<Site> sites{
      {"mute", [](const auto& info, const auto& output) { return mute_args("/v/a", info, output); }, {}},
      {"replace sound",
       [&](const auto& info, const auto& output) {
         return replace_audio_args("/v/a", info, "/v/song.mp3", song, std::nullopt, output);
       },
       {}},
      {"music", [&](const auto& info, const auto& output) { return add_music_args("/v/a", info, tracks, 1, {}, output); },
       {}},
      {"join with sound", [&](const auto& info, const auto& output) { return join(info, output, true, true); },
       {"-copyts", "-f", "concat", "-safe", "0"},
       true},
      {"join without sound", [&](const auto& info, const auto& output) { return join(info, output, false, true); },
       {"-f", "concat", "-safe", "0"},
       true},
      {"join copying its sound", [&](const auto& info, const auto& output) { return join(info, output, true, false); },
       {"-f", "concat", "-safe", "0"},
       true},
  };
  auto program_stream = avi("mpeg2video", 1);
  program_stream.container = "mpeg";
  const Args timed{"-fflags", "+genpts"};
  for (const Site& site : sites) {
    struct Source {
      media::MediaInfo info;
      const char* output;
      Args options;
    };
    for (const Source& source : {Source{avi("mpeg4", 1), "/v/o.mp4", timed},
                                 Source{avi("h264", 2), "/v/o.mp4", {}},
                                 Source{program_stream, "/v/o.mkv", timed},
                                 Source{program_stream, "/v/o.webm", timed},
                                 Source{program_stream, "/v/o.mp4", {}}}) {
      const auto job = site.job(source.info, source.output);
      if (site.joins && !copy_keeps_picture_order(source.info)) {
        EXPECT_FALSE(job) << site.name << " " << source.output;
        continue;
      }
      ASSERT_TRUE(job) << site.name << " " << source.output;
      Args expected = source.options;
      expected.insert(expected.end(), site.after.begin(), site.after.end());
      expected.push_back("-i");
      const auto input = std::find(job->args.begin(), job->args.end(), "-i");
      EXPECT_EQ(Args(job->args.begin(), input + (input != job->args.end())), expected)
          << site.name << ", " << *source.info.streams[0].codec << " into " << source.output;
    }
  }
}

// A copy of an H.264 AVI with B-frames would show each frame at its decoding
// time: every route that copies a picture encodes that one anew, decoded at
// the times ffmpeg plays it at, and says so (a turn by metadata turns it for real); an
// MPEG-4 AVI and a file without B-frames are still copied.
TEST(CopiedPicture, AnH264AvisPictureIsEncodedAnewWhereACopyWouldLoseItsOrder) {
  const MixTrack track{"/v/song.mp3", 1, 0, 0, std::nullopt};
  auto jobs_of = [&](const media::MediaInfo& info, std::optional<VideoEncoder> encoder) {
    JobContext context;
    context.analyses = {info, avi("mpeg4", 0)};
    context.output = "/v/a.mp4";
    context.encoder = encoder;
    return std::vector<BuiltJob>{mute_task_job(MuteRequest{"/v/a.avi"}, context),
                                 replace_audio_task_job(ReplaceAudioRequest{"/v/a.avi", "/v/song.mp3", std::nullopt},
                                                        context),
                                 add_music_task_job(AddMusicRequest{"/v/a.avi", {track}, 1, {}}, context),
                                 rotate_task_job(RotateRequest{"/v/a.avi", Turn::left90, false}, context),
                                 convert_task_job(ConvertRequest{"/v/a.avi", false}, context)};
  };
  auto has = [](const queue::JobSpec& job, const Args& run) {
    return std::search(job.args.begin(), job.args.end(), run.begin(), run.end()) != job.args.end();
  };
  for (const auto& job : jobs_of(avi("h264", 2), VideoEncoder::open_h264)) {
    ASSERT_TRUE(job) << job.error().detail;
    EXPECT_TRUE(job->recodes_video);
    EXPECT_FALSE(has(*job, {"-c:v", "copy"}));
    EXPECT_TRUE(has(*job, {"-profile:v", "high"}));
    const auto vf = std::find(job->args.begin(), job->args.end(), "-vf");
    ASSERT_NE(vf, job->args.end());
    EXPECT_TRUE((vf + 1)->starts_with("settb=1/90000,") && (vf + 1)->find("setpts") == std::string::npos) << *(vf + 1);
  }
  // The mix reads the file's own sound from an opening of its own, as it
  // asks for it, not as far ahead as the encoder reads the picture.
  const auto mixed = jobs_of(avi("h264", 2), VideoEncoder::open_h264)[2];
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(graph_of(*mixed).starts_with("[1:1]atrim") && graph_of(*mixed).find("[2:1]") != std::string::npos)
      << graph_of(*mixed);
  const auto turned = jobs_of(avi("h264", 2), VideoEncoder::open_h264)[3];
  ASSERT_TRUE(turned);
  EXPECT_NE(std::find(turned->args.begin(), turned->args.end(), "-vf"), turned->args.end());
  EXPECT_TRUE(std::ranges::any_of(
      turned->args, [](const std::string& arg) { return arg.find("transpose=cclock") != std::string::npos; }));
  for (const auto& job : jobs_of(avi("h264", 2), std::nullopt)) {
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error().kind, CommandErrorKind::no_encoder);
  }
  for (const auto& info : {avi("mpeg4", 1), avi("h264", 0)}) {
    auto jobs = jobs_of(info, std::nullopt);
    // An MP4 takes no MPEG-4 Part 2 picture by a convert's copy.
    if (info.streams[0].codec == "mpeg4") jobs.pop_back();
    for (const auto& job : jobs) {
      ASSERT_TRUE(job) << job.error().detail;
      EXPECT_FALSE(job->recodes_video);
      EXPECT_TRUE(has(*job, {"-c:v", "copy"}) || has(*job, {"-c", "copy"}));
      EXPECT_EQ(std::find(job->args.begin(), job->args.end(), "-vf"), job->args.end());
    }
  }
}

// An AVI whose picture starts after its sound: the input keeps the file's
// start beside the picture's display times.
TEST(CopiedPicture, ReplacedSoundUnderALatePictureKeepsTheFileStart) {
  auto late = avi("mpeg4", 1);
  late.start_time_s = 0;
  late.streams[0].start_time_s = 0.2;
  late.streams[1].start_time_s = 0;
  media::MediaInfo song;
  song.duration_s = 200;
  song.streams = {avi("mpeg4", 0).streams[1]};
  song.streams[0].index = 0;
  auto job = replace_audio_args("/v/a.avi", late, "/v/song.mp3", song, std::nullopt, "/v/o.mp4");
  ASSERT_TRUE(job);
  EXPECT_EQ(Args(job->args.begin(), job->args.begin() + 8),
            (Args{"-fflags", "+genpts", "-itsoffset", "0.000001", "-i", "/v/a.avi", "-i", "/v/song.mp3"}));
}

}  // namespace
}  // namespace brova::tasks
