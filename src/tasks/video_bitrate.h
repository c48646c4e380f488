#pragma once
// The bit rate and frame rate a re-encoded picture is made at, from the
// analysis of its source.
#include <cstdint>

#include "ffmpeg/args.h"
#include "media/media_info.h"

namespace brova::tasks {

// The stream's frame rate when it is known, finite and above 0, else 30.
double encode_fps(const media::VideoInfo& video);

// The lowest rate a picture of width x height at fps is re-encoded at: below
// it the encoder no longer keeps the picture.
std::uint64_t lowest_encode_bitrate(std::uint32_t width, std::uint32_t height, double fps);

// The re-encode bit rate of `stream` (a video stream of `info`) for a picture
// of width x height at encode_fps, never below lowest_encode_bitrate. A
// picture written in its own codec (10-bit HEVC kept at its `depth`) is
// never given more than the source's rate.
std::uint64_t stream_encode_bitrate(const media::MediaInfo& info, const media::StreamInfo& stream,
                                    std::uint32_t width, std::uint32_t height,
                                    ffmpeg::PictureDepth depth = ffmpeg::PictureDepth::eight);
// The same at another frame rate (a picture whose rate is lowered).
std::uint64_t stream_encode_bitrate_at(const media::MediaInfo& info, const media::StreamInfo& stream,
                                       std::uint32_t width, std::uint32_t height, double fps);

}  // namespace brova::tasks
