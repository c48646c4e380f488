#include "orchestrator/editing_seams.h"

#include "tasks/compress_jobs.h"
#include "tasks/kept_segments.h"
#include "tasks/smart_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <variant>

namespace brova::orchestrator {

bool smart_cut_possible(const media::MediaInfo& info) {
  return tasks::smart_cut_codec_class(info) != tasks::CodecClass::none;
}

Result<std::size_t, tasks::TaskError> join_issue_count(const std::vector<media::MediaInfo>& analyses) {
  if (analyses.size() < 2) return Err{tasks::task_error(tasks::TaskErrorKind::too_few)};
  for (const auto& info : analyses) {
    if (!media::picture_stream(info)) return Err{tasks::task_error(tasks::TaskErrorKind::no_video)};
  }
  // Without the join comparison nothing is known to match: the join re-encodes.
  return analyses.size() - 1;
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
  const auto* video = media::picture_stream(info);
  if (!video) return Err{tasks::task_error(tasks::TaskErrorKind::no_video)};
  std::vector<ConvertBlocker> blockers;
  if (!video->codec || (*video->codec != "h264" && *video->codec != "hevc")) {
    blockers.push_back(ConvertBlocker::video_codec);
  }
  for (const auto& stream : info.streams) {
    if (stream.kind != media::StreamKind::audio) continue;
    const auto& c = stream.codec;
    if (!c || (*c != "aac" && *c != "mp3" && *c != "ac3" && *c != "eac3")) {
      blockers.push_back(ConvertBlocker::audio_codec);
    }
  }
  return blockers;
}

std::optional<std::uint64_t> compress_video_bitrate(const tasks::TaskRequest& request, const media::MediaInfo& info) {
  return std::visit(
      [&](const auto& kind) -> std::optional<std::uint64_t> {
        if constexpr (requires { tasks::request_compress_plan(kind, info); }) {
          auto plan = tasks::request_compress_plan(kind, info);
          if (plan) return plan->video_bitrate;
        }
        return std::nullopt;
      },
      request);
}

}  // namespace brova::orchestrator

