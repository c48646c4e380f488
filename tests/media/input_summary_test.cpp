// The journal's anonymised summary of an analysed input.
#include <gtest/gtest.h>

#include "media/input_summary.h"

namespace brova::media {
namespace {

StreamInfo picture(std::string codec, std::uint32_t w, std::uint32_t h, std::optional<double> fps,
                   std::optional<std::string> pix_fmt) {
  StreamInfo s;
  s.kind = StreamKind::video;
  s.codec = std::move(codec);
  VideoInfo v;
  v.width = w;
  v.height = h;
  v.fps = fps;
  v.pix_fmt = std::move(pix_fmt);
  s.video = v;
  return s;
}

StreamInfo sound() {
  StreamInfo s;
  s.kind = StreamKind::audio;
  s.codec = "aac";
  return s;
}

TEST(BucketInputSummary, VideoWithSound) {
  MediaInfo info;
  info.container = "matroska,webm";
  info.size_bytes = 30'000'000;
  info.duration_s = 15.0;
  info.streams = {picture("hevc", 1080, 1920, 59.94, "p010le"), sound(), sound()};
  // Set through the optional because `picture` covers only size, rate and pixel format; the sound
  // streams at 1 and 2 hold no `video` to set.
  info.streams[0].video->hdr = true;
  info.streams[0].video->rotation = 90;
  report::InputSummary expected;
  expected.container = "matroska";
  expected.codec = "hevc";
  // The picture is stored 1080 wide and 1920 high with a quarter turn, so its shorter side gives
  // the class; taking the stored height would name it by 1920.
  expected.resolution = "1080p";
  // 59.94 must land on "60": rates are grouped, not compared exactly.
  expected.fps = "60";
  expected.ten_bit = true;
  expected.hdr = true;
  expected.rotated = true;
  expected.audio_tracks = 2;
  expected.size = "25-50 MB";
  // 15.0 s sits on the edge between two groups and belongs to the upper one.
  expected.duration = "15-60 s";
  EXPECT_EQ(bucket_input_summary(info), expected);
}

TEST(BucketInputSummary, SoundOnlyAndUnknowns) {
  MediaInfo info;
  info.container = "mp3";
  info.size_bytes = 9'999'999;
  StreamInfo cover = picture("mjpeg", 500, 500, std::nullopt, "yuvj420p");
  cover.is_cover = true;
  info.streams = {cover, sound()};
  // Codec, resolution and rate stay at their defaults, so the whole comparison fails if the
  // 500x500 cover is taken for the picture. The size is one byte under ten million.
  report::InputSummary expected;
  expected.container = "mp3";
  expected.audio_tracks = 1;
  expected.size = "<10 MB";
  EXPECT_EQ(bucket_input_summary(info), expected);

  MediaInfo unknown_rate;
  unknown_rate.container = "mov,mp4";
  unknown_rate.streams = {picture("h264", 640, 480, std::nullopt, std::nullopt)};
  const auto summary = bucket_input_summary(unknown_rate);
  EXPECT_EQ(summary.resolution, "480p");
  EXPECT_FALSE(summary.fps);
  EXPECT_FALSE(summary.ten_bit);
  EXPECT_FALSE(summary.duration);
  EXPECT_EQ(summary.container, "mov");
}

}  // namespace
}  // namespace brova::media
