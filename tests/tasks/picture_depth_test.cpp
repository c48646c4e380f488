#include "tasks/picture_depth.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tasks/media_records.h"
#include "tasks/rotate_jobs.h"
#include "tasks/trim_jobs.h"

namespace brova::tasks {
namespace {

using ffmpeg::PictureDepth;

// Debian's ffmpeg: libx264 and libx265 are its software encoders.
constexpr ffmpeg::ToolFacts kX264AndX265{
    .version = ffmpeg::ToolVersion{5, 1}, .has_libopenh264 = false, .has_libkvazaar = false};

TEST(KeptPictureDepth, TenBitsWhereTheEncoderAndContainerHoldThem) {
  struct Case {
    const char* codec;
    const char* pix_fmt;
    const char* transfer;
    VideoEncoder encoder;
    ffmpeg::ToolFacts facts;
    const char* output;
    PictureDepth want;
  };
  const Case cases[] = {
      {"h264", "yuv420p10le", "bt709", VideoEncoder::open_h264, kX264AndX265, "/v/a.mp4", PictureDepth::h264_ten},
      {"h264", "yuv420p10le", "bt709", VideoEncoder::open_h264, kX264AndX265, "/v/a.mkv", PictureDepth::h264_ten},
      {"hevc", "yuv420p10le", "bt709", VideoEncoder::open_h264, kX264AndX265, "/v/a.mp4", PictureDepth::hevc_ten},
      // 8-bit sources, and HDR, which is tone-mapped to 8-bit SDR.
      {"h264", "yuv420p", "bt709", VideoEncoder::open_h264, kX264AndX265, "/v/a.mp4", PictureDepth::eight},
      {"hevc", "yuv420p10le", "smpte2084", VideoEncoder::open_h264, kX264AndX265, "/v/a.mp4", PictureDepth::eight},
      // Encoders without 10 bits: openh264, the hardware ones, kvazaar as built.
      {"h264", "yuv420p10le", "bt709", VideoEncoder::open_h264, ffmpeg::kCurrentFfmpeg, "/v/a.mp4",
       PictureDepth::eight},
      {"h264", "yuv420p10le", "bt709", VideoEncoder::h264_nvenc, kX264AndX265, "/v/a.mp4", PictureDepth::eight},
      {"hevc", "yuv420p10le", "bt709", VideoEncoder::open_h264, ffmpeg::kCurrentFfmpeg, "/v/a.mp4",
       PictureDepth::eight},
      // A container that does not hold the codec (the iPod muxer takes no HEVC).
      {"hevc", "yuv420p10le", "bt709", VideoEncoder::open_h264, kX264AndX265, "/v/a.m4v", PictureDepth::eight},
      // Codecs written as 8-bit H.264 whatever their depth.
      {"prores", "yuv422p10le", "bt709", VideoEncoder::open_h264, kX264AndX265, "/v/a.mov", PictureDepth::eight},
  };
  for (const Case& c : cases) {
    media::StreamInfo video = testing::video_stream(0, c.codec, 160, 120);
    video.video->pix_fmt = c.pix_fmt;
    video.video->color_transfer = c.transfer;
    const PictureDepth depth = kept_picture_depth(video, c.encoder, c.facts, c.output);
    EXPECT_EQ(depth, c.want) << c.codec << " " << c.pix_fmt << " " << c.transfer << " " << c.output;
    EXPECT_EQ(lowers_depth(video, depth), c.want == PictureDepth::eight && std::string_view(c.pix_fmt) != "yuv420p")
        << c.codec << " " << c.pix_fmt;
  }
}

// 10-bit HEVC encoded anew as itself (x265, Main 10) gets no more than the
// source's rate, where an 8-bit H.264 encode of it gets half as much again:
// a range of a 1.8-Mb/s 1080p recording is not made larger than its share.
TEST(KeptPictureDepth, HevcEncodedAsItselfNeverAboveTheSourceRate) {
  media::StreamInfo video = testing::video_stream(0, "hevc", 1920, 1080);
  video.video->pix_fmt = "yuv420p10le";
  video.video->fps = 30.0;
  video.bit_rate = 1'800'000;
  const media::MediaInfo info = testing::media_of({video}, 30.0);
  auto rate = [](const queue::JobSpec& job) {
    auto flag = std::find(job.args.begin(), job.args.end(), "-b:v");
    return flag == job.args.end() || flag + 1 == job.args.end() ? std::string() : *(flag + 1);
  };
  auto trim = trim_recode_job("/v/a.mp4", info, {0.0}, 4.0, 12.0, VideoEncoder::open_h264, "/v/b.mp4", kX264AndX265,
                              std::nullopt);
  ASSERT_TRUE(trim);
  EXPECT_EQ(rate(*trim), "1800k");
  auto turned = rotate_recode_job("/v/a.mp4", info, Turn::left90, VideoEncoder::open_h264, "/v/b.mp4", kX264AndX265);
  ASSERT_TRUE(turned);
  EXPECT_EQ(rate(*turned), "1800k");
  // Into an M4V, which takes no HEVC: 8-bit H.264, at half as much again.
  auto h264 = trim_recode_job("/v/a.mp4", info, {0.0}, 4.0, 12.0, VideoEncoder::open_h264, "/v/b.m4v", kX264AndX265,
                              std::nullopt);
  ASSERT_TRUE(h264);
  EXPECT_EQ(rate(*h264), "2700k");
}

}  // namespace
}  // namespace brova::tasks
