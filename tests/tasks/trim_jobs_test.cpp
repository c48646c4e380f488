// Trim jobs: the key-frame listing, the seek point, the copy and re-encode
// command lines, their refusals, and both jobs run on a real file.
#include "tasks/trim_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "support/av_sync.h"
#include "support/fixture_media.h"
#include "tasks/job_args.h"
#include "tasks/media_records.h"
#include "tasks/smart_numbers.h"
#include "tasks/smart_tools.h"
#include "support/tool_inputs.h"

namespace brova::tasks {
namespace {

using Args = std::vector<std::string>;
using media::MediaInfo;
using media::StreamKind;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

MediaInfo clip(std::uint32_t width = 320, std::uint32_t height = 240) {
  auto video = testing::video_stream(0, "h264", width, height);
  video.bit_rate = 1'000'000;
  video.video->fps = 25.0;
  return testing::media_of({video, testing::audio_stream(1, "aac"), testing::other_stream(2, StreamKind::subtitle, "mov_text")},
                           30.0);
}

TEST(KeyframeListing, TimesArgumentsAndSeekPoint) {
  EXPECT_EQ(keyframe_probe_args(testing::named_input("/v/a.mp4"), 2).args(),
            (Args{"-v", "error", "-select_streams", "2", "-show_entries", "packet=pts_time,dts_time,flags", "-of",
                  "csv=p=0", "/v/a.mp4"}));
  EXPECT_EQ(keyframe_times("1.001000,0.967633,K__\n2.000000,1.9,__\nN/A,1.0,K_\n\n", 0.0), std::vector<double>{1.001});
  // Side data after the flags, as MPEG-TS lists it (an empty field).
  EXPECT_EQ(keyframe_times("3.5,3.4,K_\r\n1.5,1.4,K_\n0.2,N/A,K_\n1.5,1.45,K_\n  2.5,2.4,K_,  \n4.5,4.4,__,K_\n", 0.5),
            (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
  EXPECT_EQ(keyframe_times("", 0.0), std::vector<double>{});

  const std::vector<double> keys = {0, 2, 4};
  EXPECT_EQ(trim_seek_point(keys, 3.999), 2.0);
  EXPECT_EQ(trim_seek_point(keys, 3.9996), 4.0);
  EXPECT_EQ(trim_seek_point({}, 3.2), 3.2);
  EXPECT_EQ(trim_seek_point({1.0, 2.0}, 0.5), 1.0);
}

TEST(TrimCopyJob, Arguments) {
  auto job = trim_copy_job("/in/a.mp4", clip(), {0, 10}, 12, 20, "/out/a.mp4");
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->args, (Args{"-ss", "10.001", "-i", "/in/a.mp4", "-t", "10", "-map", "0:0", "-map", "0:1", "-c", "copy",
                             "-avoid_negative_ts", "make_zero", "-movflags", "+faststart", "/out/a.mp4"}));
  EXPECT_DOUBLE_EQ(*job->duration_s, 10.0);
  EXPECT_FALSE(job->recodes_video);
  EXPECT_EQ(job->output, "/out/a.mp4");

  // No key frames known: the start itself; the end clamped to the duration.
  job = trim_copy_job("/in/a.mp4", clip(), {}, 12, 99, "/out/a.mkv");
  EXPECT_EQ(job->args, (Args{"-ss", "12", "-i", "/in/a.mp4", "-t", "18", "-map", "0:0", "-map", "0:1", "-c", "copy",
                             "-avoid_negative_ts", "make_zero", "/out/a.mkv"}));

  // Without a picture (a cover picture is none) only the sound is mapped. A
  // lossless one is cut to the sample, encoded again in its own codec.
  auto cover = testing::video_stream(1, "mjpeg", 500, 500);
  cover.is_cover = true;
  MediaInfo song = testing::media_of({testing::audio_stream(0, "flac"), cover}, 100.0);
  job = trim_copy_job("/in/a.flac", song, {}, 1, 2, "/out/a.flac");
  EXPECT_EQ(job->args, (Args{"-ss", "1", "-i", "/in/a.flac", "-t", "1", "-map", "0:0", "-c:a:0", "flac",
                             "/out/a.flac"}));
  // A sound whose copied packets cannot start on time (an MP3's bit
  // reservoir, a Vorbis packet that only primes the decoder, Opus pre-skip)
  // is cut to the sample too, encoded anew at its own rate, decoded from the
  // file's start.
  song.streams[0].codec = "mp3";
  song.streams[0].bit_rate = 160'000;
  job = trim_copy_job("/in/a.mp3", song, {0, 10}, 1, 2, "/out/a.mp3");
  EXPECT_EQ(job->args, (Args{"-i", "/in/a.mp3", "-ss", "1", "-t", "1", "-map", "0:0", "-c:a:0", "libmp3lame",
                             "-b:a:0", "160k", "/out/a.mp3"}));
  for (const auto& [codec, rate, encoder, bitrate] :
       {std::tuple{"vorbis", std::optional<std::uint64_t>(), "libvorbis", "192k"},
        std::tuple{"opus", std::optional<std::uint64_t>(95'800), "libopus", "96k"},
        std::tuple{"mp3", std::optional<std::uint64_t>(999'000), "libmp3lame", "320k"}}) {
    song.streams[0].codec = codec;
    song.streams[0].bit_rate = rate;
    job = trim_copy_job("/in/a.ogg", song, {}, 1, 2, "/out/a.ogg");
    EXPECT_EQ(std::vector<std::string>(job->args.begin() + 8, job->args.end() - 1),
              (Args{"-c:a:0", encoder, "-b:a:0", bitrate}))
        << codec;
  }
  // Other sound is copied, cut on its packets' times after the input at the
  // packet boundary nearest the start (half an AAC frame before it).
  song.streams[0].codec = "aac";
  song.streams[0].audio->sample_rate = 48000;
  job = trim_copy_job("/in/a.m4a", song, {0, 10}, 1, 2, "/out/a.m4a");
  EXPECT_EQ(job->args, (Args{"-i", "/in/a.m4a", "-ss", "0.989333", "-t", "1", "-map", "0:0", "-c", "copy",
                             "-avoid_negative_ts", "make_zero", "-movflags", "+faststart", "/out/a.m4a"}));
  EXPECT_DOUBLE_EQ(*job->duration_s, 1.0);

  MediaInfo hevc = clip();
  hevc.streams[0].codec = "hevc";
  job = trim_copy_job("/in/a.mp4", hevc, {}, 1, 2, "/out/a.mp4");
  EXPECT_EQ(std::vector<std::string>(job->args.end() - 5, job->args.end()),
            (Args{"-tag:v", "hvc1", "-movflags", "+faststart", "/out/a.mp4"}));
}

// Vorbis encoded anew takes the source's rate within what libvorbis's
// managed mode accepts at the sample rate and channels (its setup fails
// outside), and a quality instead of a rate above 50 kHz, where it takes
// none.
TEST(TrimJobs, VorbisEncodedAnewAtARateItsEncoderTakes) {
  struct Case {
    std::uint32_t sample_rate, channels;
    std::optional<std::uint64_t> rate;
    Args want;
  } cases[] = {
      {8000, 1, std::nullopt, {"-b:a:0", "41k"}},   // a voice recorder's, unknown rate: at most 41 kb/s
      {8000, 1, 5'000, {"-b:a:0", "41k"}},          // raised to 64 kb/s, held to 41
      {11025, 2, 300'000, {"-b:a:0", "99k"}},
      {48000, 6, 100'000, {"-b:a:0", "138k"}},      // 5.1: three pairs' least
      {96000, 2, 320'000, {"-q:a:0", "6"}},
  };
  for (const Case& c : cases) {
    MediaInfo song = testing::media_of({testing::audio_stream(0, "vorbis")}, 100.0);
    song.streams[0].audio->sample_rate = c.sample_rate;
    song.streams[0].audio->channels = c.channels;
    song.streams[0].bit_rate = c.rate;
    auto job = trim_copy_job("/in/a.ogg", song, {}, 1, 2, "/out/a.ogg");
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(Args(job->args.end() - 3, job->args.end() - 1), c.want) << c.sample_rate << " Hz, " << c.channels;
  }
}

TEST(TrimJobs, BadRangesAreRefused) {
  struct Case {
    double start, end;
  };
  for (auto [start, end] : {Case{-0.1, 5}, Case{kNaN, 5}, Case{1, kNaN}, Case{1, -kInf}, Case{kInf, 5},
                            Case{5, 5}, Case{6, 5}, Case{30, 40}, Case{31, 40}}) {
    SCOPED_TRACE(::testing::PrintToString(start) + " " + ::testing::PrintToString(end));
    auto copy = trim_copy_job("/in/a.mp4", clip(), {}, start, end, "/o.mp4");
    ASSERT_FALSE(copy.ok());
    EXPECT_EQ(copy.error(), task_error(TaskErrorKind::invalid_range));
    auto recode = trim_recode_job("/in/a.mp4", clip(), {}, start, end, VideoEncoder::open_h264, "/o.mp4",
                                  ffmpeg::kCurrentFfmpeg);
    ASSERT_FALSE(recode.ok());
    EXPECT_EQ(recode.error(), task_error(TaskErrorKind::invalid_range));
  }
  // An infinite end is clamped to a known duration first.
  EXPECT_TRUE(trim_copy_job("/in/a.mp4", clip(), {}, 1, kInf, "/o.mp4").ok());
  MediaInfo unknown = clip();
  unknown.duration_s.reset();
  EXPECT_FALSE(trim_copy_job("/in/a.mp4", unknown, {}, 1, kInf, "/o.mp4").ok());
}

TEST(TrimRecodeJob, ArgumentsAndRefusals) {
  auto job = trim_recode_job("/in/a.mp4", clip(), {0, 2, 4}, 2.5, 5, VideoEncoder::open_h264, "/out/a.mp4",
                             ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->args, (Args{"-ss", "2", "-i", "/in/a.mp4", "-ss", "0.5", "-t", "2.4995", "-map", "0:0", "-map", "0:1",
                             "-vf", "format=yuv420p", "-fps_mode", "passthrough", "-enc_time_base:v", "filter", "-c:v",
                             "libopenh264", "-profile:v", "high", "-rc_mode", "bitrate", "-b:v", "230k", "-c:a:0",
                             "aac", "-b:a:0", "192k", "-filter:a:0", "aresample=async=1:min_hard_comp=0.02",
                             "-movflags", "+faststart", "/out/a.mp4"}));
  EXPECT_DOUBLE_EQ(*job->duration_s, 2.5);
  EXPECT_TRUE(job->recodes_video);

  // A start on a key frame, or less than 0.3 s past one, is decoded from
  // the key frame before: a demuxer that seeks by file position (FLV) would
  // give the sound decoder no packet before the start. Without sound the
  // seek lands on the key frame itself, and the second seek is of 0 (it
  // drops sound from before the start).
  for (const double start : {4.0, 4.25}) {
    job = trim_recode_job("/in/a.flv", clip(), {0, 2, 4}, start, 5, VideoEncoder::open_h264, "/out/a.mp4",
                          ffmpeg::kCurrentFfmpeg);
    EXPECT_EQ(std::vector(job->args.begin(), job->args.begin() + 6),
              (Args{"-ss", "2", "-i", "/in/a.flv", "-ss", ffmpeg::format_arg_number(start - 2)}));
  }
  job = trim_recode_job("/in/a.flv", clip(), {0, 2, 4}, 4.3, 5, VideoEncoder::open_h264, "/out/a.mp4",
                        ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(std::vector(job->args.begin(), job->args.begin() + 6), (Args{"-ss", "4", "-i", "/in/a.flv", "-ss", "0.3"}));
  MediaInfo picture_alone = clip();
  picture_alone.streams.resize(1);
  job = trim_recode_job("/in/a.mp4", picture_alone, {0, 2, 4}, 4, 5, VideoEncoder::open_h264, "/out/a.mp4",
                        ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(std::vector(job->args.begin(), job->args.begin() + 6), (Args{"-ss", "4", "-i", "/in/a.mp4", "-ss", "0"}));
  // No key frame known: decoded from well before the start (never before 0).
  MediaInfo long_clip = clip();
  long_clip.duration_s = 100.0;
  job = trim_recode_job("/in/a.ts", long_clip, {}, 40, 41, VideoEncoder::open_h264, "/out/a.ts", ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(std::vector(job->args.begin(), job->args.begin() + 6), (Args{"-ss", "10", "-i", "/in/a.ts", "-ss", "30"}));
  // From the file's start nothing is sought (AVI's seek to 0 skips its first group).
  job = trim_recode_job("/in/a.avi", long_clip, {}, 2.5, 3.5, VideoEncoder::open_h264, "/out/a.mp4",
                        ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(std::vector(job->args.begin(), job->args.begin() + 4), (Args{"-i", "/in/a.avi", "-ss", "2.5"}));
  // A start before the first key frame (a picture that begins after the
  // file's start) is read from the file's start, not from that key frame:
  // the range stays where it was asked.
  job = trim_recode_job("/in/a.mkv", clip(), {0.021, 2.021}, 0, 5, VideoEncoder::open_h264, "/out/a.mp4",
                        ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(std::vector(job->args.begin(), job->args.begin() + 6),
            (Args{"-i", "/in/a.mkv", "-ss", "0", "-t", "4.9995"}));
  // A program stream's seek moves its time line: its own times are kept,
  // counted from the file's start, and the cut starts on them.
  MediaInfo program_stream = clip();
  program_stream.container = "mpeg";
  job = trim_recode_job("/in/a.vob", program_stream, {0, 2, 4}, 2.5, 5, VideoEncoder::open_h264, "/out/a.mp4",
                        ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(std::vector(job->args.begin(), job->args.begin() + 10),
            (Args{"-ss", "2", "-copyts", "-start_at_zero", "-i", "/in/a.vob", "-ss", "2.5", "-t", "2.4995"}));

  // An AVI counts in whole frames and sound packets: its picture is timed
  // finely (at the times ffmpeg plays it at), its copyable MP3 encoded (a
  // copy sits on the 24-ms packet grid), and a seek keeps its times (a
  // seek's distance is rounded per stream).
  auto picture_filter = [](const auto& job) {
    auto at = std::find(job->args.begin(), job->args.end(), "-vf");
    return at == job->args.end() ? std::string() : *(at + 1);
  };
  auto holds = [](const auto& job, const Args& run) {
    return std::search(job->args.begin(), job->args.end(), run.begin(), run.end()) != job->args.end();
  };
  MediaInfo avi = clip();
  avi.container = "avi";
  avi.streams[0].reorder_frames = 2;
  avi.streams[1].codec = "mp3";
  job = trim_recode_job("/in/a.avi", avi, {0, 2, 4}, 2.5, 5, VideoEncoder::open_h264, "/out/a.mp4",
                        ffmpeg::kCurrentFfmpeg);
  EXPECT_TRUE(picture_filter(job).starts_with("settb=1/90000,format=")) << picture_filter(job);
  EXPECT_TRUE(holds(job, {"-fps_mode", "passthrough", "-enc_time_base:v", "1/90000"}));
  EXPECT_TRUE(holds(job, {"-c:a", "aac", "-b:a", "192k"}));
  EXPECT_EQ(std::vector(job->args.begin(), job->args.begin() + 8),
            (Args{"-ss", "2", "-copyts", "-start_at_zero", "-i", "/in/a.avi", "-ss", "2.5"}));
  // The same MP3 in an MP4 is encoded in its own codec, and its picture timed as before.
  MediaInfo mp3_in_mp4 = clip();
  mp3_in_mp4.streams[1].codec = "mp3";
  job = trim_recode_job("/in/a.mp4", mp3_in_mp4, {0, 2, 4}, 2.5, 5, VideoEncoder::open_h264, "/out/a.mp4",
                        ffmpeg::kCurrentFfmpeg);
  EXPECT_TRUE(holds(job, {"-c:a:0", "libmp3lame"}));
  EXPECT_TRUE(holds(job, {"-fps_mode", "passthrough", "-enc_time_base:v", "filter"}));
  // Every sound is decoded from the cut and encoded anew, in its own codec
  // where the output holds it (at the source's rate, 64 kb/s at least, MP2
  // at a rate it takes), else in AAC; the encoders that keep their last
  // samples are given the range's own sound to its end, then silence.
  struct SoundCase {
    const char* codec;
    std::uint32_t sample_rate;
    const char* output;
    Args sound_args;
  };
  // Each laid on its timestamps first.
  const std::string placed = "aresample=async=1:min_hard_comp=0.02";
  const Args to_aac = {"-c:a", "aac", "-b:a", "192k", "-filter:a:0", placed};
  auto own = [&](std::initializer_list<std::string> codec, const std::string& window = "") {
    Args args(codec);
    append_args(args, {"-filter:a:0", placed + window});
    return args;
  };
  for (const SoundCase& c : {
           SoundCase{"aac", 8000, "/out/a.mp4", own({"-c:a:0", "aac", "-b:a:0", "128k"})},  // 128-ms packets
           SoundCase{"aac", 48000, "/out/a.mp4", own({"-c:a:0", "aac", "-b:a:0", "128k"})},
           SoundCase{"aac", 48000, "/out/a.mov", own({"-c:a:0", "aac", "-b:a:0", "128k"})},
           SoundCase{"mp3", 44100, "/out/a.mp4", own({"-c:a:0", "libmp3lame", "-b:a:0", "128k"})},
           SoundCase{"opus", 48000, "/out/a.mp4", own({"-c:a:0", "libopus", "-b:a:0", "128k"})},
           SoundCase{"opus", 48000, "/out/a.mkv", own({"-c:a:0", "libopus", "-b:a:0", "128k"})},
           SoundCase{"vorbis", 44100, "/out/a.webm", own({"-c:a:0", "libvorbis", "-b:a:0", "128k"})},
           // Lossless sound again in its own codec, losing nothing.
           SoundCase{"alac", 44100, "/out/a.mp4", own({"-c:a:0", "alac"})},
           SoundCase{"pcm_s16le", 44100, "/out/a.mov", own({"-c:a:0", "pcm_s16le"})},
           // MP2 and AC-3 hold back 481 and 256 samples.
           SoundCase{"mp2", 48000, "/out/a.mp4",
                     own({"-c:a:0", "mp2", "-b:a:0", "128k"}, ",atrim=end=3,apad=pad_len=481")},
           SoundCase{"ac3", 48000, "/out/a.mkv",
                     own({"-c:a:0", "ac3", "-b:a:0", "128k"}, ",atrim=end=3,apad=pad_len=256")},
           SoundCase{"eac3", 48000, "/out/a.mp4",
                     own({"-c:a:0", "eac3", "-b:a:0", "128k"}, ",atrim=end=3,apad=pad_len=256")},
           // A codec without an encoder here, or that the output does not hold.
           SoundCase{"dts", 48000, "/out/a.mkv", to_aac},
           SoundCase{"opus", 48000, "/out/a.mov", to_aac},
           SoundCase{"mp2", 48000, "/out/a.webm", to_aac},
       }) {
    SCOPED_TRACE(fmt::format("{} at {} Hz into {}", c.codec, c.sample_rate, c.output));
    MediaInfo sound = clip();
    sound.streams[1].codec = c.codec;
    sound.streams[1].audio->sample_rate = c.sample_rate;
    sound.streams[1].bit_rate = 128'000;
    job = trim_recode_job("/in/a.mkv", sound, {0, 2, 4}, 2.5, 5, VideoEncoder::open_h264, c.output,
                          ffmpeg::kCurrentFfmpeg);
    ASSERT_TRUE(job.ok());
    const auto from = std::find_if(job->args.begin(), job->args.end(),
                                   [](const std::string& arg) { return arg.starts_with("-c:a"); });
    const auto to = std::find_if(from, job->args.end(), [](const std::string& arg) {
      return arg == "-movflags" || arg == "-f" || arg.starts_with("/out/");
    });
    EXPECT_EQ(Args(from, to), c.sound_args);
  }
  // Beside an MP2 the range runs on by its 481 samples: the picture and
  // every other sound end in their own filters, on the range's end.
  MediaInfo two = clip();
  two.streams[1].codec = "mp2";
  two.streams[1].audio->sample_rate = 48000;
  two.streams[1].bit_rate = 130'000;  // no MP2 rate: the next one up
  two.streams[2] = testing::audio_stream(2, "aac");
  job = trim_recode_job("/in/a.mkv", two, {0, 2, 4}, 2.5, 5, VideoEncoder::open_h264, "/out/a.mp4",
                        ffmpeg::kCurrentFfmpeg);
  EXPECT_TRUE(holds(job, {"-ss", "0.5", "-t", ffmpeg::format_arg_number(2.4995 + 481.0 / 48000)}));
  EXPECT_TRUE(picture_filter(job).starts_with("trim=end=2.9995,")) << picture_filter(job);
  EXPECT_TRUE(holds(job, {"-c:a:0", "mp2", "-b:a:0", "160k", "-c:a:1", "aac", "-b:a:1", "192k", "-filter:a:0",
                          "aresample=async=1:min_hard_comp=0.02,atrim=end=3,apad=pad_len=481", "-filter:a:1",
                          "aresample=async=1:min_hard_comp=0.02,atrim=end=3"}));
  MediaInfo reordered_mp4 = clip();
  reordered_mp4.streams[0].reorder_frames = 2;
  job = trim_recode_job("/in/a.mp4", reordered_mp4, {0, 2, 4}, 2.5, 5, VideoEncoder::open_h264, "/out/a.mp4",
                        ffmpeg::kCurrentFfmpeg);
  EXPECT_FALSE(picture_filter(job).starts_with("setpts")) << picture_filter(job);

  // No frame rate: rated for 30 per second (320 x 0.12 x 240 x 30); the
  // source rate unknown.
  MediaInfo no_fps = clip();
  no_fps.streams[0].video->fps.reset();
  no_fps.streams[0].bit_rate.reset();
  job = trim_recode_job("/in/a.mp4", no_fps, {}, 0, 5, VideoEncoder::h264_mf, "/o.mp4", ffmpeg::kCurrentFfmpeg);
  EXPECT_NE(std::find(job->args.begin(), job->args.end(), "276k"), job->args.end());
  // ffmpeg 5.1 here: libx264 stands in for openh264.
  job = trim_recode_job("/in/a.mp4", clip(), {}, 0, 5, VideoEncoder::open_h264, "/o.mp4",
                        ffmpeg::ToolFacts{ffmpeg::ToolVersion{5, 1}, false});
  EXPECT_NE(std::find(job->args.begin(), job->args.end(), "libx264"), job->args.end());

  // Sound: one stream that cannot go into MP4 turns all of it into AAC.
  MediaInfo mixed = clip();
  mixed.streams.push_back(testing::audio_stream(3, "pcm_s16le"));
  job = trim_recode_job("/in/a.mov", mixed, {}, 0, 5, VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg);
  const Args aac = {"-c:a", "aac", "-b:a", "192k", "-filter:a:0", "aresample=async=1:min_hard_comp=0.02"};
  EXPECT_NE(std::search(job->args.begin(), job->args.end(), aac.begin(), aac.end()), job->args.end());
  EXPECT_NE(std::find(job->args.begin(), job->args.end(), "0:3"), job->args.end());
  EXPECT_NE(std::find(job->args.begin(), job->args.end(), "-filter:a:1"), job->args.end());
  MediaInfo unknown_codec = clip();
  unknown_codec.streams[1].codec.reset();
  job = trim_recode_job("/in/a.mov", unknown_codec, {}, 0, 5, VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg);
  EXPECT_NE(std::search(job->args.begin(), job->args.end(), aac.begin(), aac.end()), job->args.end());
  MediaInfo silent = clip();
  silent.streams.resize(1);
  job = trim_recode_job("/in/a.mp4", silent, {}, 0, 5, VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(std::find(job->args.begin(), job->args.end(), "-c:a"), job->args.end());

  // An HDR picture is tone-mapped by the shared chain.
  MediaInfo hdr = clip();
  hdr.streams[0].video->color_transfer = "smpte2084";
  job = trim_recode_job("/in/a.mp4", hdr, {}, 0, 5, VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg);
  EXPECT_TRUE(std::find(job->args.begin(), job->args.end(), "-vf")[1].starts_with("setparams=color_trc=smpte2084"));

  struct Size {
    std::uint32_t width, height;
    bool fits;
  };
  for (auto [width, height, fits] : {Size{4096, 2160, true}, Size{4097, 2160, false}, Size{2160, 4097, false}}) {
    MediaInfo big = clip(width, height);
    big.streams[0].video->rotation = 90;
    auto sized = trim_recode_job("/in/a.mp4", big, {}, 0, 5, VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg);
    EXPECT_EQ(sized.ok(), fits) << width << "x" << height;
    if (!fits) {
      EXPECT_EQ(sized.error(), task_error(TaskErrorKind::frame_too_big));
    }
  }
  MediaInfo sound_only = testing::media_of({testing::audio_stream(0, "mp3")}, 30.0);
  auto refused = trim_recode_job("/in/a.mp3", sound_only, {}, 0, 5, VideoEncoder::open_h264, "/o.mp4",
                                 ffmpeg::kCurrentFfmpeg);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), task_error(TaskErrorKind::no_video));
}

TEST(TrimJobsRun, BothJobsCutARealFile) {
  testing::MediaTools tools;
  const auto input = testing::media_path("h264_aac.mp4");
  const MediaInfo info = tools.analyze(input);
  const auto keys = keyframe_times(tools.probe(keyframe_probe_args(testing::named_input(input), 0)), info.start_time_s.value_or(0));
  EXPECT_EQ(keys, (std::vector<double>{0, 1, 2}));

  auto copy = trim_copy_job(input, info, keys, 1.3, 2.5, tools.path("copy.mp4"));
  ASSERT_TRUE(copy.ok());
  ASSERT_TRUE(tools.run_job(*copy));
  // From the key frame at 1 s: the requested 1.2 s and the 0.3 s before it
  // (a stream copy ends on whole packets).
  const double copied = *tools.analyze(tools.path("copy.mp4")).duration_s;
  EXPECT_GE(copied, 1.5 - 0.05);
  EXPECT_LE(copied, 1.8);

  auto recode = trim_recode_job(input, info, keys, 1.3, 2.5, VideoEncoder::open_h264, tools.path("exact.mp4"),
                                tools.facts());
  ASSERT_TRUE(recode.ok());
  ASSERT_TRUE(tools.run_job(*recode));
  const MediaInfo exact = tools.analyze(tools.path("exact.mp4"));
  EXPECT_NEAR(*exact.duration_s, 1.2, 0.1);
  EXPECT_TRUE(media::has_audio_stream(exact));
}

// MPEG-TS seeks to any packet: with no key frame known, a seek straight to
// the start would land within a group and the picture begin at the next key
// frame (2 s groups here, streams from 1.47 s).
TEST(TrimJobsRun, ExactTrimWithoutKnownKeyFramesStartsOnTheAskedFrame) {
  testing::MediaTools tools;
  const auto input = testing::media_path("sync_ac3.ts");
  const MediaInfo info = tools.analyze(input);
  auto recode = trim_recode_job(input, info, {}, 3.0, 4.5, VideoEncoder::open_h264, tools.path("exact.ts"),
                                tools.facts());
  ASSERT_TRUE(recode.ok());
  ASSERT_TRUE(tools.run_job(*recode));
  // 45 frames of 30 per second, the first the white frame at 3 s.
  const auto count = tools.probe({"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=nb_read_frames", "-of", "csv=p=0", tools.path("exact.ts").string()});
  // MPEG-TS lists the stream under its program too: the first line.
  EXPECT_NEAR(parse_float(trim_white_space(count.substr(0, count.find('\n')))).value_or(0), 45, 1);
  const auto first = tools.run("ffmpeg", {"-v", "error", "-i", tools.path("exact.ts").string(), "-frames:v", "1",
                                          "-vf", "scale=8:8,format=gray", "-f", "rawvideo", "-"});
  ASSERT_EQ(first.stdout_bytes.size(), 64u);
  double brightness = 0;
  for (unsigned char level : first.stdout_bytes) brightness += level / 64.0;
  EXPECT_GT(brightness, 200);
}

// An AVI counts its picture in frames and its MP3 in packets (24 ms): a
// seek's distance rounded to each would move the picture and the sound by
// their own amounts. Cut from a key frame before the start, the range must
// come out as it does read from the file's start.
TEST(TrimJobsRun, AnAviCutAfterASeekIsTheCutReadFromItsStart) {
  testing::MediaTools tools;
  // Key frames every 29 frames of 30 per second: the one at 2.9 s lies
  // between two sound packets.
  const auto input = tools.make("clip.avi", {"-i", testing::media_path("sync_bframes.mp4"), "-c:v", "mpeg4", "-bf",
                                             "1", "-g", "29", "-q:v", "5", "-c:a", "libmp3lame", "-b:a", "128k"});
  const MediaInfo info = tools.analyze(input);
  struct Cut {
    std::string first_frame;
    std::vector<float> sound;
  };
  auto cut = [&](const std::vector<double>& keyframes, const std::string& name) {
    auto job = trim_recode_job(input, info, keyframes, 3.023, 4.5, VideoEncoder::open_h264, tools.path(name),
                               tools.facts());
    EXPECT_TRUE(job.ok());
    if (job.ok()) {
      EXPECT_TRUE(tools.run_job(*job));
    }
    Cut result;
    result.first_frame = tools.probe({"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                      "-read_intervals", "%+#1", "-of", "csv=p=0", tools.path(name).string()});
    const auto sound = tools.run("ffmpeg", {"-v", "error", "-i", tools.path(name).string(), "-map", "0:a", "-ac", "1",
                                            "-ar", std::to_string(testing::kSyncRate), "-f", "f32le", "-"});
    result.sound.resize(sound.stdout_bytes.size() / sizeof(float));
    std::memcpy(result.sound.data(), sound.stdout_bytes.data(), result.sound.size() * sizeof(float));
    return result;
  };
  const Cut from_start = cut({}, "from_start.mp4");
  const Cut after_seek = cut({0, 29 / 30.0, 58 / 30.0, 87 / 30.0}, "after_seek.mp4");
  EXPECT_EQ(after_seek.first_frame, from_start.first_frame);
  for (double at : {0.2, 0.9}) {
    const auto lag = testing::sound_lag(after_seek.sound, at, from_start.sound, at);
    ASSERT_TRUE(lag) << at;
    EXPECT_NEAR(*lag, 0, 0.0005) << at;
  }
}

}  // namespace
}  // namespace brova::tasks
