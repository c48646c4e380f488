#pragma once
// Making an MP4 that plays everywhere (streams copied into the container, or
// the picture re-encoded to H.264 within level 5.1) and writing one sound
// track out as M4A, MP3 or WAV.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "settings/video_encoder.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::tasks {

struct JobContext;

// Why a convert cannot be a plain remux: the picture's codec or one audio
// stream's codec (empty when the analysis gives none).
struct ConvertBlocker {
  enum class Kind { video_codec, audio_codec };
  Kind kind = Kind::video_codec;
  std::string codec;
  bool operator==(const ConvertBlocker&) const = default;
};

// The picture when it is not H.264 or HEVC, then every audio stream that is
// not AAC, MP3, AC-3 or E-AC-3, in stream order. A file without a picture: no_video.
Result<std::vector<ConvertBlocker>, TaskError> find_convert_blockers(const media::MediaInfo& info);

// Whether the convert copies the streams into MP4 (`convert_remux_job`):
// asked so, and a copy keeps the picture's order. Otherwise it encodes anew.
bool converts_by_copy(const ConvertRequest& request, const media::MediaInfo& info);

// Every stream copied into MP4; refused with cannot_remux when a codec blocks.
Result<queue::JobSpec, TaskError> convert_remux_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                                    const std::filesystem::path& output);

// A picture size and frame rate brought within H.264 level 5.1 (36864
// macroblocks a frame, 983040 a second): the rate is divided down to 30 or
// less first (snapped to a standard rate within 1 %), then the size shrinks.
struct LevelLimits {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0;
  bool operator==(const LevelLimits&) const = default;
};
LevelLimits level_limits(std::uint32_t width, std::uint32_t height, double fps);

// The picture re-encoded with `encoder` within the level limits; AAC sound
// copied, other sound encoded to AAC. A side above 4096: frame_too_big.
Result<queue::JobSpec, TaskError> convert_recode_job(const std::filesystem::path& input,
                                                     const media::MediaInfo& info, VideoEncoder encoder,
                                                     const std::filesystem::path& output,
                                                     const ffmpeg::ToolFacts& facts);

// One sound track (`track`, a stream index, or the preferred one) as the format asks.
Result<queue::JobSpec, TaskError> extract_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                              std::optional<std::uint32_t> track, ExtractFormat format,
                                              const std::filesystem::path& output);

// The job builder's convert and extract.
Result<queue::JobSpec, CommandError> convert_task_job(const ConvertRequest& request, const JobContext& context);
Result<queue::JobSpec, CommandError> extract_task_job(const ExtractRequest& request, const JobContext& context);

}  // namespace brova::tasks
