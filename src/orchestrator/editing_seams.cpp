#include "orchestrator/editing_seams.h"

#include "tasks/compress_plan.h"
#include "tasks/join_jobs.h"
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
                                                           bool) {
  using tasks::TaskErrorKind;
  if (!info.duration_s || !(*info.duration_s > 0)) return Err{tasks::task_error(TaskErrorKind::unknown_duration)};
  if (keep.empty()) return Err{tasks::task_error(TaskErrorKind::segments_empty)};
  SegmentCheck check;
  for (const auto& segment : keep) {
    if (!std::isfinite(segment.start) || !std::isfinite(segment.end) || segment.start < -0.000001 ||
        segment.end > *info.duration_s + 0.000001) {
      return Err{tasks::task_error(TaskErrorKind::segments_out_of_range)};
    }
    if (segment.end - segment.start < 0.099999) return Err{tasks::task_error(TaskErrorKind::segments_too_short)};
    check.total_s += segment.end - segment.start;
  }
  check.smart = false;
  return check;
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

