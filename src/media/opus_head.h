#pragma once
// The pre-skip of Opus streams: the samples at 48 kHz that a decoder drops
// at the stream's start, which its header ("OpusHead") gives. ffprobe shows
// that header only as a hex dump, so it is read with a run of its own.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/runner.h"
#include "media/media_info.h"

namespace brova::media {

// The bytes of ffprobe's hex dump ("00000000: 4f70 7573 ...  OpusHead.."):
// the groups of hex digits after each offset, the text column left out.
std::vector<std::uint8_t> hex_dump_bytes(std::string_view dump);

// The pre-skip of an "OpusHead" header (bytes 10 and 11, little-endian);
// none for anything else.
std::optional<std::uint16_t> opus_pre_skip(std::span<const std::uint8_t> header);

// Sets `pre_skip` of every Opus stream of `info` from its header. Files
// without Opus start no run; a run or header that cannot be read leaves
// the figures at 0.
void read_opus_pre_skips(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input, MediaInfo& info,
                         std::chrono::nanoseconds limit);

}  // namespace brova::media
