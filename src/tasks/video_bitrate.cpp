#include "tasks/video_bitrate.h"

#include <algorithm>
#include <cmath>

#include "ffmpeg/args.h"
#include "tasks/job_args.h"

namespace brova::tasks {

double encode_fps(const media::VideoInfo& video) {
  if (video.fps && std::isfinite(*video.fps) && *video.fps > 0) return *video.fps;
  return 30.0;
}

namespace {

ffmpeg::BitrateSource bitrate_source(const media::MediaInfo& info, const media::StreamInfo& stream) {
  ffmpeg::BitrateSource source;
  source.stream_bit_rate = stream.bit_rate;
  source.codec = text_view(stream.codec);
  source.media_bit_rate = info.bit_rate;
  for (const auto& other : info.streams)
    if (other.kind == media::StreamKind::audio && other.bit_rate) source.audio_bit_rates.push_back(*other.bit_rate);
  return source;
}

}  // namespace

std::uint64_t stream_encode_bitrate(const media::MediaInfo& info, const media::StreamInfo& stream,
                                    std::uint32_t width, std::uint32_t height, ffmpeg::PictureDepth depth) {
  const std::uint64_t rate =
      stream_encode_bitrate_at(info, stream, width, height, stream.video ? encode_fps(*stream.video) : 30.0);
  // The codec's own encoder needs no more bits than the source spent: more
  // makes a range larger than its share of the file.
  if (depth != ffmpeg::PictureDepth::hevc_ten) return rate;
  const auto source_rate = ffmpeg::source_video_bitrate(bitrate_source(info, stream));
  return source_rate && *source_rate > 0 ? std::min(rate, *source_rate) : rate;
}

std::uint64_t stream_encode_bitrate_at(const media::MediaInfo& info, const media::StreamInfo& stream,
                                       std::uint32_t width, std::uint32_t height, double fps) {
  return std::max(ffmpeg::encode_bitrate(bitrate_source(info, stream), width, height, fps),
                  lowest_encode_bitrate(width, height, fps));
}

std::uint64_t lowest_encode_bitrate(std::uint32_t width, std::uint32_t height, double fps) {
  // Below about 0.005 bits per pixel and frame, one-pass rate control turns a
  // picture grey and its colours wrong (a still of a few kb/s is such a
  // source); at this rate a still or slow picture keeps its look, and the
  // output stays within a small multiple of a low-rate source's size.
  constexpr double bits_per_pixel_and_frame = 0.005;
  return static_cast<std::uint64_t>(
      std::ceil(static_cast<double>(width) * static_cast<double>(height) * fps * bits_per_pixel_and_frame));
}

}  // namespace brova::tasks
