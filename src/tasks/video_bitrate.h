#pragma once
// The bit rate and frame rate a re-encoded picture is made at, from the
// analysis of its source.
#include <cstdint>

#include "media/media_info.h"

namespace brova::tasks {

// The stream's frame rate when it is known, finite and above 0, else 30.
double encode_fps(const media::VideoInfo& video);

// The re-encode bit rate of `stream` (a video stream of `info`) for a picture
// of width x height at encode_fps.
std::uint64_t stream_encode_bitrate(const media::MediaInfo& info, const media::StreamInfo& stream,
                                    std::uint32_t width, std::uint32_t height);
// The same at another frame rate (a picture whose rate is lowered).
std::uint64_t stream_encode_bitrate_at(const media::MediaInfo& info, const media::StreamInfo& stream,
                                       std::uint32_t width, std::uint32_t height, double fps);

}  // namespace brova::tasks
