#include "tasks/video_bitrate.h"

#include <cmath>

#include "ffmpeg/args.h"
#include "tasks/job_args.h"

namespace brova::tasks {

double encode_fps(const media::VideoInfo& video) {
  if (video.fps && std::isfinite(*video.fps) && *video.fps > 0) return *video.fps;
  return 30.0;
}

std::uint64_t stream_encode_bitrate(const media::MediaInfo& info, const media::StreamInfo& stream,
                                    std::uint32_t width, std::uint32_t height) {
  return stream_encode_bitrate_at(info, stream, width, height, stream.video ? encode_fps(*stream.video) : 30.0);
}

std::uint64_t stream_encode_bitrate_at(const media::MediaInfo& info, const media::StreamInfo& stream,
                                       std::uint32_t width, std::uint32_t height, double fps) {
  ffmpeg::BitrateSource source;
  source.stream_bit_rate = stream.bit_rate;
  source.codec = text_view(stream.codec);
  source.media_bit_rate = info.bit_rate;
  for (const auto& other : info.streams)
    if (other.kind == media::StreamKind::audio && other.bit_rate) source.audio_bit_rates.push_back(*other.bit_rate);
  return ffmpeg::encode_bitrate(source, width, height, fps);
}

}  // namespace brova::tasks
