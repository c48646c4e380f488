/*
 * Passes the orchestrator's questions about cutting, joining, converting and compressing on to the
 * tasks layer and reduces the answers to what the orchestrator needs. Nothing is stored between
 * calls. An error from below is handed back unchanged, except in the bit rate query, where a
 * failed plan simply means no value.
 */
#include "orchestrator/editing_seams.h"

#include "ffmpeg/args.h"
#include "tasks/compress_jobs.h"
#include "tasks/copied_picture.h"
#include "tasks/join_jobs.h"
#include "tasks/kept_segments.h"
#include "tasks/smart_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <variant>

namespace brova::orchestrator {

bool smart_cut_possible(const media::MediaInfo& info) {
  // A copied stretch of a picture this ffmpeg cannot copy in its order would
  // show late against the pieces encoded anew around it.
  return tasks::smart_cut_codec_class(info) != tasks::CodecClass::none && tasks::copy_keeps_picture_order(info);
}

bool smart_cut_fits_output(const media::MediaInfo& info, const std::filesystem::path& output) {
  if (!smart_cut_possible(info)) return false;
  const auto codec_class = tasks::smart_cut_codec_class(info);
  if (codec_class == tasks::CodecClass::H264 || codec_class == tasks::CodecClass::H264High10) return true;
  // H.264 has already returned, so only the other codec classes depend on the container: "clip.ts"
  // is refused, "clip.mkv" passes.
  const std::string ext = ffmpeg::lower_extension(output);
  return ext != "ts" && ext != "mts" && ext != "m2ts";
}

Result<bool, tasks::TaskError> join_by_copy(const std::vector<media::MediaInfo>& analyses) {
  return tasks::joins_by_copy(analyses);
}

Result<SegmentCheck, tasks::TaskError> check_kept_segments(const media::MediaInfo& info,
                                                           const std::vector<tasks::Segment>& keep,
                                                           bool forced_exact) {
  auto total = tasks::validate_segments(info, keep);
  if (!total) return Err{total.error()};
  // Runs even when forced_exact is set, so its errors are still reported; the flag only turns the
  // smart answer off.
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

std::optional<std::uint64_t> compress_video_bitrate(const tasks::TaskRequest& request, const media::MediaInfo& info) {
  return std::visit(
      [&](const auto& kind) -> std::optional<std::uint64_t> {
        // Decided at compile time: request kinds without a matching request_compress_plan give no
        // value. If its signature changed, this would still compile and quietly give none for the
        // kinds it no longer fits.
        if constexpr (requires { tasks::request_compress_plan(kind, info); }) {
          auto plan = tasks::request_compress_plan(kind, info);
          if (plan) return plan->video_bitrate;
        }
        return std::nullopt;
      },
      request);
}

}  // namespace brova::orchestrator

