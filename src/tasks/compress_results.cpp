/*
 * Answers two questions about a file already analysed: what a compress to a given size would
 * produce, and how many seconds fit a size. Both answers hand the arithmetic to the planner or the
 * search, copy the outcome into a plain result, and pass a refusal on as a CommandError. The size
 * for the second question is the caller's or, without one, that of a built-in Discord destination.
 * The JSON writers work from the finished results alone.
 */
#include "tasks/compress_results.h"

#include <cmath>

#include "json/write.h"
#include "settings/compress_presets.h"
#include "tasks/video_bitrate.h"

namespace brova::tasks {
namespace {

TaskError presets_error(std::string detail) { return {TaskErrorKind::presets, std::move(detail), std::nullopt}; }

// The size of the tier's Discord destination in the built-in document, read afresh.
Result<std::uint64_t, TaskError> discord_target(DiscordTier tier) {
  auto presets = read_presets(builtin_presets_document());
  if (!presets) return Err{presets_error(std::move(presets.error()))};
  // The first preset with both the tier and a size wins. One of that tier without a size is passed
  // over, and the error comes only when the whole list gives none.
  for (const auto& preset : *presets)
    if (preset.discord == tier && preset.size_bytes) return *preset.size_bytes;
  return Err{presets_error("sin destino de Discord")};
}

std::string written(const json::Value& value) {
  std::string text;
  text.reserve(128);
  text += json::to_compact(value);
  return text;
}

}  // namespace

Result<CompressPlanResult, CommandError> compress_plan_result(const media::MediaInfo& info,
                                                              std::uint64_t target_bytes) {
  const auto duration = info.duration_s;
  if (!duration || !std::isfinite(*duration) || !(*duration > 0))
    return Err{CommandError(task_error(TaskErrorKind::unknown_duration))};
  // The order decides which refusal is seen: an unknown length is reported even when the target is
  // also too large. A target equal to the size is refused too: for a file of 10000000 bytes the
  // largest that passes is 9999999.
  if (target_bytes >= info.size_bytes) return Err{CommandError(task_error(TaskErrorKind::already_small))};
  auto plan = plan_compress(info, *duration, target_bytes);
  if (!plan) return Err{CommandError(std::move(plan.error()))};
  const media::StreamInfo* video = media::picture_stream(info);
  if (!video) return Err{CommandError(task_error(TaskErrorKind::no_video))};

  // The plan carries the output's size in display orientation, scaled or not.
  CompressPlanResult result;
  result.width = plan->width;
  result.height = plan->height;
  result.fps = plan->fps_reduced ? plan->fps : encode_fps(*video->video);
  result.resized = plan->resized;
  result.fps_reduced = plan->fps_reduced;
  result.video_bitrate = plan->video_bitrate;
  if (plan->has_audio) result.audio_bitrate = plan->audio_bitrate;
  // The quality is judged on a copy of the plan that carries the rate shown in the reply, because
  // without a reduction that rate comes from the source and not from the plan.
  CompressPlan rated = *plan;
  rated.fps = result.fps;
  result.quality = plan_quality(info, rated);
  return result;
}

Result<TrimFit, CommandError> trim_fit_result(const media::MediaInfo& info, DiscordTier tier,
                                              std::optional<std::uint64_t> target_bytes) {
  TrimFit fit;
  // A target of 0 still counts as given: the tier is then ignored and discord stays false.
  if (target_bytes) {
    fit.size_bytes = *target_bytes;
  } else {
    auto target = discord_target(tier);
    if (!target) return Err{CommandError(std::move(target.error()))};
    fit.size_bytes = *target;
    fit.discord = true;
  }
  auto lengths = trim_fit_search(info, fit.size_bytes);
  if (!lengths) return Err{CommandError(std::move(lengths.error()))};
  fit.good_s = lengths->good_s;
  fit.acceptable_s = lengths->acceptable_s;
  fit.copy_s = lengths->copy_s;
  return fit;
}

json::Value compress_plan_result_json(const CompressPlanResult& result) {
  return json::Value::object({{"width", result.width},
                                      {"height", result.height},
                                      {"fps", result.fps},
                                      {"resized", result.resized},
                                      {"fps_reduced", result.fps_reduced},
                                      {"video_bitrate", result.video_bitrate},
                                      {"audio_bitrate", result.audio_bitrate},
                                      {"quality", quality_estimate_json(result.quality)}});
}

std::string write_compress_plan_result(const CompressPlanResult& result) {
  return written(compress_plan_result_json(result));
}

std::string write_trim_fit(const TrimFit& fit) { return written(trim_fit_json(fit)); }

}  // namespace brova::tasks
