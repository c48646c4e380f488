#pragma once
// The key-frame listing trims rest on, the stream selection shared by the
// trim, smart-cut and rotation jobs, and the one ffmpeg run of a trim.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/args.h"
#include "media/media_info.h"

namespace brova::tasks {

// ffprobe arguments listing "pts_time,dts_time,flags" of one stream's packets.
std::vector<std::string> keyframe_probe_args(const std::filesystem::path& input, std::uint32_t stream_index);

// The key-frame times of a listing: seconds from the file's start (never
// below 0), ascending, without duplicates. Unreadable lines are skipped.
std::vector<double> keyframe_times(std::string_view listing, double start_offset);

// Where a trim starting at `start` seeks: the last key frame at or before it
// (0.0005 s of slack), the first key frame when all lie after it, or `start`
// when no key frame is known.
double trim_seek_point(const std::vector<double>& keyframes, double start);

// The audio streams of a list, in stream order.
std::vector<const media::StreamInfo*> audio_streams(const std::vector<media::StreamInfo>& streams);

// "-map 0:<video>" (when given) then "-map 0:<audio>" per audio stream.
ffmpeg::Args stream_map_args(const std::vector<media::StreamInfo>& streams, const media::StreamInfo* video);

}  // namespace brova::tasks
