/*
 * Checks what is worked out before ffmpeg runs: picture size, bit rate, the encoders to try, the
 * picture and sound argument lists, and the key naming the setup. The functions are called
 * directly and no process is started. The argument and key tests take their plan from usual_plan()
 * and change only their own copy. Whole command lines are compared as one string, so the order of
 * options counts as much as their values.
 */
#include "clips/capture_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace brova::clips {
namespace {

using ::testing::ElementsAre;

std::string joined(const ArgList& args) {
  std::string out;
  // A space inside an argument looks like a separator here, so the text shows order and content
  // but not where one argument ends.
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

TEST(CapturePlan, SizesFollowTheQualityCap) {
  struct Case {
    std::uint32_t w, h;
    ClipsQuality quality;
    PictureSize expected;
  };
  // Sizes come out even and at least 2: native 1365x767 drops to 1364x766, and 3x2000 under p720
  // would be 1.08 wide, raised to 2.
  const std::vector<Case> cases = {
      {2560, 1440, ClipsQuality::p1080, {1920, 1080}}, {2560, 1440, ClipsQuality::native, {2560, 1440}},
      {1365, 767, ClipsQuality::native, {1364, 766}},  {2, 1, ClipsQuality::native, {2, 2}},
      {1920, 1080, ClipsQuality::p720, {1280, 720}},   {3, 2000, ClipsQuality::p720, {2, 720}},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_size(c.w, c.h, c.quality), c.expected) << c.w << "x" << c.h;
}

TEST(CapturePlan, BitRateScalesWithSizeAndFrameRate) {
  // Rates follow the pixel count: 1440p has 16/9 the pixels of 1080p, so 20,000,000 becomes
  // 35,555,555, fraction dropped. Scaling alone would give 80,000,000 for 2160p60 and about
  // 5,333,333 for 720p30, so 50,000,000 and 8,000,000 show the limits.
  EXPECT_EQ(capture_bit_rate(1920, 1080, 60), 20'000'000u);
  EXPECT_EQ(capture_bit_rate(1920, 1080, 30), 12'000'000u);
  EXPECT_EQ(capture_bit_rate(1280, 720, 30), 8'000'000u);
  EXPECT_EQ(capture_bit_rate(3840, 2160, 60), 50'000'000u);
  EXPECT_EQ(capture_bit_rate(2560, 1440, 60), 35'555'555u);
}

TEST(CapturePlan, EncoderWalkEndsWithSoftware) {
  auto none = capture_encoder_walk({});
  EXPECT_THAT(none, ElementsAre(CaptureEncoder::libx264));
  auto amd = capture_encoder_walk({VideoEncoder::h264_amf, VideoEncoder::open_h264});
  // hevc_amf was not in the input; it comes in behind h264_amf, while open_h264 adds no entry of
  // its own.
  EXPECT_THAT(amd, ElementsAre(CaptureEncoder::h264_amf, CaptureEncoder::hevc_amf, CaptureEncoder::libx264));
  EXPECT_EQ(capture_encoder_at(amd, 0), CaptureEncoder::h264_amf);
  // An index past the three entries falls back to software instead of reading out of bounds.
  EXPECT_EQ(capture_encoder_at(amd, 7), CaptureEncoder::libx264);
}

CapturePlan usual_plan() {
  CapturePlan plan;
  plan.display = ":5";
  plan.grab = {1920, 0, 2560, 1440};
  plan.width = 1920;
  plan.height = 1080;
  plan.frame_rate = 60;
  plan.bit_rate = 20'000'000;
  plan.cursor = true;
  plan.encoder = CaptureEncoder::h264_nvenc;
  plan.pipe_inputs = {{"/run/b/brova-1-0-audio-0", 160000, 2}, {"/run/b/brova-1-1-audio-1", 160000, 1}};
  plan.output_time_offset = 12.5;
  return plan;
}

TEST(CapturePlan, PictureCommandLine) {
  // The grab's own times, moved so the session's time zero lands on the
  // output time offset.
  auto args = capture_video_args(usual_plan(), 1800000000.25);
  // The offset is 12.5 - 1800000000.25 = -1799999987.750. The maxrate is 1.5 times the bit rate,
  // the bufsize twice, and -g 60 is one second of frames.
  EXPECT_EQ(joined(args),
            "-hide_banner -nostdin -nostats -loglevel error -copyts -f x11grab -framerate 60 -draw_mouse 1 "
            "-video_size 2560x1440 -i :5+1920,0 -filter_complex "
            "[0:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,"
            "format=yuv420p[v] -map [v] -c:v h264_nvenc -preset p4 -rc vbr -forced-idr 1 -zerolatency 1 "
            "-delay 0 -b:v 20000000 -maxrate 30000000 -bufsize 40000000 -bf 0 -g 60 "
            "-force_key_frames expr:gte(t,n_forced*1) -flush_packets 1 -max_interleave_delta 300000 "
            "-muxdelay 0 -muxpreload 0 -output_ts_offset -1799999987.750 -f mpegts pipe:1");

  auto hevc = usual_plan();
  hevc.encoder = CaptureEncoder::hevc_amf;
  auto hevc_args = capture_video_args(hevc, 0);
  auto profile = std::find(hevc_args.begin(), hevc_args.end(), "-profile:v");
  ASSERT_NE(profile, hevc_args.end());
  EXPECT_EQ(*(profile - 1), "expr:gte(t,n_forced*1)");
  EXPECT_EQ(*(profile + 1), "main");

  auto qsv = usual_plan();
  qsv.encoder = CaptureEncoder::h264_qsv;
  qsv.cursor = false;
  auto qsv_text = joined(capture_video_args(qsv, 0));
  EXPECT_NE(qsv_text.find("format=yuv420p,hwmap=derive_device=qsv,format=qsv,vpp_qsv=format=nv12[v]"),
            std::string::npos);
  EXPECT_NE(qsv_text.find("-draw_mouse 0"), std::string::npos);
  EXPECT_NE(qsv_text.find("-preset veryfast -forced_idr 1 -async_depth 1"), std::string::npos);
}

TEST(CapturePlan, SoundCommandLines) {
  auto plan = usual_plan();
  // Input 1 is mono, so pan copies its channel to both sides before amix; duration=first ties the
  // mix's length to input 0.
  EXPECT_EQ(joined(capture_audio_args(plan.pipe_inputs, 0)),
            "-hide_banner -nostdin -nostats -loglevel error "
            "-f f32le -ar 48000 -ac 2 -analyzeduration 0 -thread_queue_size 1024 -i /run/b/brova-1-0-audio-0 "
            "-f f32le -ar 48000 -ac 1 -analyzeduration 0 -thread_queue_size 1024 -i /run/b/brova-1-1-audio-1 "
            "-filter_complex [1:a]pan=stereo|c0=c0|c1=c0[m1];[0:a][m1]amix=inputs=2:duration=first:"
            "dropout_transition=0:normalize=0[a] -map [a] -c:a aac -b:a 160000 -flush_packets 1 "
            "-max_interleave_delta 300000 -muxdelay 0 -muxpreload 0 -output_ts_offset 0.000 -f mpegts pipe:1");
  auto alone = joined(capture_audio_args({plan.pipe_inputs[0]}, 1.25));
  // One input needs no mixing, so it is mapped directly and the filter graph is left out.
  EXPECT_NE(alone.find("-map 0:a -c:a aac -b:a 160000"), std::string::npos);
  EXPECT_EQ(alone.find("-filter_complex"), std::string::npos);
  EXPECT_NE(alone.find("-output_ts_offset 1.250"), std::string::npos);
}

TEST(CapturePlan, KeyNamesSizeRateEncoderAndChannels) {
  auto plan = usual_plan();
  // Channel counts follow the order of the pipes; without pipes the label stays with nothing after
  // it.
  EXPECT_EQ(capture_log_key(plan), "1920x1080@60 h264_nvenc audio=2,1");
  plan.pipe_inputs.clear();
  plan.encoder = CaptureEncoder::libx264;
  EXPECT_EQ(capture_log_key(plan), "1920x1080@60 libx264 audio=");
}

}  // namespace
}  // namespace brova::clips
