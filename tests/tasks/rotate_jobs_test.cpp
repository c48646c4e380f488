// Rotation jobs: the display rotation written, the command lines and their
// refusals, and the picture as players show it after both kinds of turn.
#include "tasks/rotate_jobs.h"

#include <gtest/gtest.h>

#include "ffmpeg/sound_placing.h"
#include "support/fixture_media.h"
#include "tasks/media_records.h"
#include "tasks/smart_tools.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using media::MediaInfo;
// Given to the job builders in place of the installed tool's facts, so the command lines for
// ffmpeg 5.1 can be compared without having that version.
constexpr ffmpeg::ToolFacts kFfmpeg51{ffmpeg::ToolVersion{5, 1}, false};

// The picture is stream 0 and the sound stream 1. Tests rely on this order when they change the
// codec of `streams[0]` or shrink the list to one stream to drop the sound.
MediaInfo film(std::uint32_t width = 1920, std::uint32_t height = 1080, std::uint16_t rotation = 0) {
  auto video = testing::video_stream(0, "h264", width, height);
  video.video->rotation = rotation;
  video.video->fps = 30.0;
  auto audio = testing::audio_stream(1, "aac");
  return testing::media_of({video, audio}, 12.5);
}

// Turns and stored rotations count clockwise, while the value written for ffmpeg counts
// counterclockwise, so it is 360 less their sum, modulo 360. A film at 90 turned right stands at
// 180 and gets 180; turned by half it stands at 270 and gets 90. A sum of 360 gives 0, never 360.
TEST(RotateCopyJob, DisplayRotationWritten) {
  struct Case {
    std::uint16_t rotation;
    Turn turn;
    int written;
  };
  const Case cases[] = {{0, Turn::right90, 270}, {0, Turn::half, 180},    {0, Turn::left90, 90},
                        {90, Turn::right90, 180}, {90, Turn::half, 90},   {90, Turn::left90, 0},
                        {270, Turn::right90, 0},  {180, Turn::half, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(turned_display_rotation(c.rotation, c.turn), c.written) << c.rotation << " " << turn_name(c.turn);
}

TEST(RotateCopyJob, Arguments) {
  auto job = rotate_copy_job("/in/a.mp4", film(), Turn::right90, "/out/a.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job.ok());
  // The whole list is compared because order matters to ffmpeg: the rotation is an input option
  // and has to stand before its `-i`, while the maps and the codec belong to the output.
  EXPECT_EQ(job->args, (Args{"-display_rotation:0", "270", "-i", "/in/a.mp4", "-map", "0:0", "-map", "0:1", "-c", "copy",
                             "-movflags", "+faststart", "/out/a.mp4"}));
  EXPECT_DOUBLE_EQ(*job->duration_s, 12.5);
  EXPECT_FALSE(job->recodes_video);
  // ffmpeg 5.1: the same rotation as the output stream's tag.
  job = rotate_copy_job("/in/a.mp4", film(), Turn::right90, "/out/a.mp4", kFfmpeg51);
  // The tag is an output option, so it comes after the input, unlike the option above.
  EXPECT_EQ(job->args, (Args{"-i", "/in/a.mp4", "-map", "0:0", "-map", "0:1", "-c", "copy", "-metadata:s:v:0",
                             "rotate=270", "-movflags", "+faststart", "/out/a.mp4"}));

  // A cover picture first: the rotation names the real picture's index, the
  // picture is mapped first, then the sound; HEVC keeps its MP4 tag.
  auto cover = testing::video_stream(0, "mjpeg", 300, 300);
  // Without this mark the cover would look like an ordinary first video stream.
  cover.is_cover = true;
  auto video = testing::video_stream(1, "hevc", 640, 360);
  MediaInfo covered = testing::media_of({cover, video, testing::audio_stream(2, "aac"), testing::audio_stream(3, "ac3")},
                                        std::nullopt);
  job = rotate_copy_job("/in/a.mp4", covered, Turn::left90, "/out/a.mov", ffmpeg::kCurrentFfmpeg);
  // The 1 is the stream's index in the input, not its place among the mapped streams, where it
  // comes first. The cover is not mapped, and both sound tracks are kept.
  EXPECT_EQ(job->args, (Args{"-display_rotation:1", "90", "-i", "/in/a.mp4", "-map", "0:1", "-map", "0:2", "-map", "0:3",
                             "-c", "copy", "-tag:v", "hvc1", "-movflags", "+faststart", "/out/a.mov"}));
  // The media was built without a duration, so the job carries none.
  EXPECT_FALSE(job->duration_s);

  MediaInfo silent = film();
  silent.streams.resize(1);
  job = rotate_copy_job("/in/a.mp4", silent, Turn::half, "/out/a.mkv", ffmpeg::kCurrentFfmpeg);
  // A Matroska output gets no `-movflags`, which belongs to the MP4 and MOV muxer.
  EXPECT_EQ(job->args, (Args{"-display_rotation:0", "180", "-i", "/in/a.mp4", "-map", "0:0", "-c", "copy", "/out/a.mkv"}));
  Result<queue::JobSpec, TaskError> refused = job;

  // ffmpeg 5.1 stores no rotation in Matroska: refused rather than left
  // unturned, saying whether an MP4 or MOV would hold the streams or only a
  // re-encode can turn them.
  refused = rotate_copy_job("/in/a.webm", silent, Turn::half, "/out/a.mkv", kFfmpeg51);
  ASSERT_FALSE(refused.ok());
  // H.264 can be copied into an MP4, so another container is enough. Theora below cannot, which
  // leaves only the re-encode.
  EXPECT_EQ(refused.error(), task_error(TaskErrorKind::rotation_container));
  MediaInfo theora = silent;
  theora.streams[0].codec = "theora";
  refused = rotate_copy_job("/in/a.ogv", theora, Turn::half, "/out/a.mkv", kFfmpeg51);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), task_error(TaskErrorKind::rotation_needs_recode));
  EXPECT_TRUE(rotate_copy_job("/in/a.mov", silent, Turn::half, "/out/a.mov", kFfmpeg51).ok());

  MediaInfo gif = film(320, 240);
  gif.streams[0].codec = "gif";
  refused = rotate_copy_job("/in/a.gif", gif, Turn::half, "/o.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_FALSE(refused.ok());
  // The current ffmpeg is used here, so the refusal comes from the codec and not from the way the
  // rotation is stored. A re-encode of the same file is accepted, as the next check shows.
  EXPECT_EQ(refused.error(), task_error(TaskErrorKind::cannot_remux));
  EXPECT_TRUE(rotate_recode_job("/in/a.gif", gif, Turn::half, VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg).ok());
  refused = rotate_copy_job("/in/a.mp3", testing::media_of({testing::audio_stream(0, "mp3")}, 3.0), Turn::half, "/o.mp4",
                            ffmpeg::kCurrentFfmpeg);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), task_error(TaskErrorKind::no_video));
}

TEST(RotateRecodeJob, ArgumentsAndRefusals) {
  MediaInfo source = film();
  source.streams[0].bit_rate = 3'000'000;
  auto job = rotate_recode_job("/in/a.mp4", source, Turn::left90, VideoEncoder::h264_qsv, "/out/a.mp4",
                               ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job.ok());
  // The source's 3,000,000 bits per second become the target of 3000k, with a peak of one and a
  // half times that, 4500k. The sound is copied, and no rotation is written because the pixels
  // themselves are turned.
  EXPECT_EQ(job->args, (Args{"-i", "/in/a.mp4", "-map", "0:0", "-map", "0:1", "-vf", "transpose=cclock,format=yuv420p",
                             "-fps_mode", "passthrough", "-enc_time_base:v", "filter", "-c:v", "h264_qsv", "-profile:v", "high", "-preset", "medium", "-b:v", "3000k", "-maxrate",
                             "4500k", "-bufsize", "3000k", "-c:a", "copy", "-movflags", "+faststart", "/out/a.mp4"}));
  EXPECT_DOUBLE_EQ(*job->duration_s, 12.5);
  EXPECT_TRUE(job->recodes_video);

  job = rotate_recode_job("/in/a.mp4", film(), Turn::half, VideoEncoder::open_h264, "/out/a.webm", ffmpeg::kCurrentFfmpeg);
  // The index 1 takes the argument after `-vf`, the filter chain. A half turn is made of two
  // quarter turns clockwise.
  EXPECT_EQ(std::find(job->args.begin(), job->args.end(), "-vf")[1], "transpose=clock,transpose=clock,format=yuv420p");
  // Opus laid on its timestamps (an encoder takes its samples back to back),
  // one encoder delay later, or the WebM muxer moves the picture that much.
  const Args opus = {"-c:a", "libopus", "-b:a", "128k", "-af", ffmpeg::sound_by_time() + ",asetpts=PTS+312/48000/TB",
                     "/out/a.webm"};
  // Compares the last seven arguments, as many as the list above holds. The added delay is 312
  // samples at 48 kHz, or 6.5 ms.
  EXPECT_TRUE(std::equal(opus.begin(), opus.end(), job->args.end() - 7));

  MediaInfo silent = film();
  silent.streams.resize(1);
  job = rotate_recode_job("/in/a.mp4", silent, Turn::right90, VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg);
  // With no sound stream there must be no sound codec option at all.
  EXPECT_EQ(std::find(job->args.begin(), job->args.end(), "-c:a"), job->args.end());
  EXPECT_EQ(std::find(job->args.begin(), job->args.end(), "-vf")[1], "transpose=clock,format=yuv420p");

  // The largest frame taken here, then the same with one more column, which is refused.
  EXPECT_TRUE(rotate_recode_job("/in/a.mp4", film(4096, 2304), Turn::half, VideoEncoder::open_h264, "/o.mp4",
                                ffmpeg::kCurrentFfmpeg)
                  .ok());
  auto refused = rotate_recode_job("/in/a.mp4", film(4097, 2304), Turn::half, VideoEncoder::open_h264, "/o.mp4",
                                   ffmpeg::kCurrentFfmpeg);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), task_error(TaskErrorKind::frame_too_big));
}

// The picture as a player shows it (display rotation applied), averaged to
// 2 x 2: top-left, top-right, bottom-left, bottom-right brightness.
std::string shown_quadrants(const testing::MediaTools& tools, const fs::path& file) {
  // ffmpeg applies the stored rotation while decoding, before the filters run, so the scaling sees
  // the picture upright. Area scaling to 2 x 2 makes each pixel the mean of one quadrant, and the
  // gray format gives one byte for each.
  auto out = tools.run("ffmpeg", {"-v", "error", "-i", file.string(), "-frames:v", "1", "-vf",
                                  "scale=2:2:flags=area,format=gray", "-f", "rawvideo", "pipe:1"});
  // If ffmpeg writes nothing, the shape stays empty and matches none of the expected ones.
  std::string shape;
  for (unsigned char c : out.stdout_bytes) shape += c > 128 ? 'W' : 'b';
  return shape;
}

TEST(RotateJobsRun, PlayersShowThePictureTurned) {
  testing::MediaTools tools;
  // Left half white, right half black.
  const fs::path source = tools.make(
      "halves.mp4", {"-f", "lavfi", "-i", "color=c=white:s=64x32:r=10:d=1,drawbox=x=32:y=0:w=32:h=32:color=black:t=fill",
                     "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const MediaInfo info = tools.analyze(source);
  // Read row by row: white then black on top, and the same below. This also proves the helper on
  // an unturned picture before the turned ones are judged by it.
  ASSERT_EQ(shown_quadrants(tools, source), "WbWb");
  struct Case {
    Turn turn;
    const char* shown;  // white ends up on top, right or bottom
    int rotation;       // clockwise, as analysis reports the copy
  };
  // Turning right carries the white left half to the top, hence `WWbb`; turning left carries it to
  // the bottom.
  for (const auto& c : {Case{Turn::right90, "WWbb", 90}, Case{Turn::half, "bWbW", 180}, Case{Turn::left90, "bbWW", 270}}) {
    SCOPED_TRACE(std::string(turn_name(c.turn)));
    const fs::path copied = tools.path(std::string("copy-") + std::string(turn_name(c.turn)) + ".mp4");
    ASSERT_TRUE(tools.run_job(*rotate_copy_job(source, info, c.turn, copied, tools.facts())));
    // The copy keeps the pixels and carries the turn as rotation, whereas the re-encoded file
    // below must report 0 and have the turned pixels. Both have to look the same when shown; a
    // file with the turn in both places would be turned twice.
    EXPECT_EQ(tools.shown_rotation(copied), c.rotation);
    EXPECT_EQ(shown_quadrants(tools, copied), c.shown);

    const fs::path encoded = tools.path(std::string("recode-") + std::string(turn_name(c.turn)) + ".mp4");
    ASSERT_TRUE(tools.run_job(
        *rotate_recode_job(source, info, c.turn, VideoEncoder::open_h264, encoded, tools.facts())));
    EXPECT_EQ(tools.shown_rotation(encoded), 0);
    EXPECT_EQ(shown_quadrants(tools, encoded), c.shown);
  }
}

// The new turn adds to the 90 degrees already stored: turned right the film shows at 180, turned
// left it is back at 0. A job that ignored the stored rotation would give 90 and 270.
TEST(RotateJobsRun, AnExistingRotationIsTurnedFurther) {
  testing::MediaTools tools;
  const auto input = testing::media_path("rotated.mp4");
  const MediaInfo info = tools.analyze(input);
  // The results below only follow if the sample starts at 90, so the test stops here if it does
  // not.
  ASSERT_EQ(media::picture_stream(info)->video->rotation, 90);
  const fs::path output = tools.path("turned.mp4");
  ASSERT_TRUE(tools.run_job(*rotate_copy_job(input, info, Turn::right90, output, tools.facts())));
  EXPECT_EQ(tools.shown_rotation(output), 180);
  EXPECT_TRUE(media::has_audio_stream(tools.analyze(output)));
  // Writes to the same path as the first job, so the checks of the first copy have to come before
  // this line.
  ASSERT_TRUE(tools.run_job(*rotate_copy_job(input, info, Turn::left90, output, tools.facts())));
  EXPECT_EQ(tools.shown_rotation(output), 0);
}

}  // namespace
}  // namespace brova::tasks
