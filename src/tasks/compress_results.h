#pragma once
// The answers of the compress page's planning: what a compress to a target
// would produce (compress_plan_result) and how much of a file fits a target
// (trim_fit_result), with their JSON replies. Arithmetic on an analysis
// already made: no files, no processes, no state.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "media/media_info.h"
#include "settings/settings.h"
#include "tasks/compress_plan.h"
#include "tasks/task_error.h"

namespace brova::tasks {

struct CompressPlanResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0;
  bool resized = false;
  bool fps_reduced = false;
  std::uint64_t video_bitrate = 0;
  std::optional<std::uint64_t> audio_bitrate;  // none: the output has no sound
  QualityEstimate quality;
  bool operator==(const CompressPlanResult&) const = default;
};

// The plan for encoding the analysis's duration (which the caller may have
// replaced by the length kept) into `target_bytes`. Refuses unknown_duration,
// already_small (the target not below the file's size), and the planner's
// errors.
Result<CompressPlanResult, CommandError> compress_plan_result(const media::MediaInfo& info,
                                                              std::uint64_t target_bytes);

// How many seconds of the file fit `target_bytes`, or, without a target, the
// Discord destination of `tier` (then `discord` is set). Refuses presets
// when the built-in destinations give no size for the tier, and the search's
// errors.
Result<TrimFit, CommandError> trim_fit_result(const media::MediaInfo& info, DiscordTier tier,
                                              std::optional<std::uint64_t> target_bytes);

// {"width","height","fps","resized","fps_reduced","video_bitrate","audio_bitrate","quality"}
json::Value compress_plan_result_json(const CompressPlanResult& result);
// The replies as JSON text (trim_fit_json gives the value of the second).
std::string write_compress_plan_result(const CompressPlanResult& result);
std::string write_trim_fit(const TrimFit& fit);

}  // namespace brova::tasks
