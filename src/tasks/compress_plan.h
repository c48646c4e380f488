#pragma once
// Making a video fit a size: the rates, picture size and frame rate of a
// compression (plan_compress), how much quality fitting a length costs
// (fit_quality), and how much of a file fits at which quality
// (trim_fit_search). Arithmetic on an analysis already made: no files, no
// processes, no state.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ffmpeg/args.h"
#include "json/value.h"
#include "media/media_info.h"
#include "tasks/task_error.h"

namespace brova::tasks {

struct CompressPlan {
  bool has_audio = false;
  std::uint64_t audio_bitrate = 0;  // bits per second of each sound track; 0 without audio
  std::uint32_t audio_tracks = 0;   // every sound track is kept, each at audio_bitrate
  bool fps_reduced = false;
  double fps = 0;
  std::uint64_t video_bitrate = 0;  // bits per second
  bool resized = false;
  std::uint32_t width = 0;  // in display orientation
  std::uint32_t height = 0;
  // The encoder must not go past video_bitrate: set only for the size
  // retry's second run after a first run that came out too large.
  bool rate_ceiling = false;
  bool operator==(const CompressPlan&) const = default;
};

enum class QualityLevel { good, acceptable, noticeable };
enum class QualityReason { resolution, fps, bitrate };

struct QualityEstimate {
  QualityLevel quality = QualityLevel::good;
  std::optional<QualityReason> reason;  // none goes with good
  bool operator==(const QualityEstimate&) const = default;
};

struct TrimFitLengths {
  double good_s = 0;
  double acceptable_s = 0;
  double copy_s = 0;
  bool operator==(const TrimFitLengths&) const = default;
};

struct TrimFit {
  double good_s = 0;
  double acceptable_s = 0;
  double copy_s = 0;
  std::uint64_t size_bytes = 0;
  bool discord = false;
};

// The plan for encoding `duration` seconds of the file into `target` bytes;
// no_video, unknown_duration (not a positive finite duration) or impossible
// (not even the smallest picture gets 0.03 bits per pixel).
Result<CompressPlan, TaskError> plan_compress(const media::MediaInfo& info, double duration, std::uint64_t target);

// The encoder options of the compressed sound tracks, in output order: AAC
// at the plan's rate, a track of more than two channels mixed down to stereo.
ffmpeg::Args compressed_sound_args(const CompressPlan& plan, const std::vector<const media::StreamInfo*>& tracks);

// The source's frame rate and the plan's lower one; none where the plan
// keeps the rate.
std::optional<ffmpeg::RateReduction> rate_reduction(const media::VideoInfo& video, const CompressPlan& plan);

// The quality of fitting `seconds` of the file into `target` bytes: good
// when a stream copy fits, else as the plan gives (noticeable when there is
// no plan).
QualityLevel fit_quality(const media::MediaInfo& info, double seconds, std::uint64_t target);

// The quality of a plan, and what costs it most (no stream-copy test).
QualityEstimate plan_quality(const media::MediaInfo& info, const CompressPlan& plan);

// The longest stretches of the file that fit `target` bytes in good and in
// at least acceptable quality, and by stream copy (hundredths, rounded down).
Result<TrimFitLengths, TaskError> trim_fit_search(const media::MediaInfo& info, std::uint64_t target);

std::string_view quality_level_name(QualityLevel level);    // "good", ...
std::string_view quality_reason_name(QualityReason reason);  // "resolution", ...
// {"quality":…,"reason":… or null}
json::Value quality_estimate_json(const QualityEstimate& estimate);
// {"good_s","acceptable_s","copy_s","size_bytes","discord"}
json::Value trim_fit_json(const TrimFit& fit);

}  // namespace brova::tasks
