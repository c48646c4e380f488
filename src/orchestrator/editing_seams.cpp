#include "orchestrator/editing_seams.h"

#include "tasks/compress_plan.h"
#include "tasks/join_jobs.h"
#include "tasks/kept_segments.h"
#include "tasks/smart_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace brova::orchestrator {

bool smart_cut_possible(const media::MediaInfo& info) {
  return tasks::smart_cut_codec_class(info) != tasks::CodecClass::none;
}

Result<bool, tasks::TaskError> join_by_copy(const std::vector<media::MediaInfo>& analyses) {
  return tasks::joins_by_copy(analyses);
}

Result<SegmentCheck, tasks::TaskError> check_kept_segments(const media::MediaInfo& info,
                                                           const std::vector<tasks::Segment>& keep,
                                                           bool forced_exact) {
  auto total = tasks::validate_segments(info, keep);
  if (!total) return Err{total.error()};
  auto smart = tasks::check_segments(info, keep);
  if (!smart) return Err{smart.error()};
  return SegmentCheck{*total, !forced_exact && *smart};
}

Result<std::vector<ConvertBlocker>, tasks::TaskError> convert_blockers_of(const media::MediaInfo& info) {
  auto blockers = tasks::find_convert_blockers(info);
  if (!blockers) return Err{blockers.error()};
  std::vector<ConvertBlocker> kinds;
  for (const auto& blocker : *blockers) kinds.push_back(blocker.kind);
  return kinds;
}

std::optional<std::uint64_t> compress_video_bitrate(const media::MediaInfo& info, std::uint64_t target_bytes) {
  auto plan = tasks::plan_compress(info, info.duration_s.value_or(0), target_bytes);
  if (!plan) return std::nullopt;
  return plan->video_bitrate;
}

}  // namespace brova::orchestrator

