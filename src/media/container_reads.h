#pragma once
// What ffprobe's summary of a file leaves out for some containers and
// codecs, read with runs of their own: where an FLV's, an AVI's and a
// Matroska file's streams really end (a live WebM states no length at all)
// and the pre-skip of Opus sound. The analysis calls this once per file;
// each container's reads live here and nowhere else.
#include <chrono>
#include <string>

#include "ffmpeg/runner.h"
#include "media/media_info.h"

namespace brova::media {

// Completes `info` (ffprobe's summary of the file at `path`) by its
// container and codecs. A read that fails leaves its figures as they were.
void read_container_facts(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input, MediaInfo& info,
                          std::chrono::nanoseconds limit);

// Shortens the streams of `info` to the part a file cut short (a download
// or copy that stopped part way) really holds: its whole packets.
void read_cut_short_ends(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input, MediaInfo& info,
                         std::chrono::nanoseconds limit);

}  // namespace brova::media
