#pragma once
// The jobs that compress a video to a target size: `compress` (the whole
// file or one range, at the rates of a compress plan) and the job builder's
// steps for it and for `compress_cut` (whose kept-pieces job lives with the
// other kept-pieces graphs). Pure: they read the request, the analysis and
// the plan and return the queue job; no files, no processes.
#include <filesystem>
#include <optional>
#include <vector>

#include "core/result.h"
#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "settings/video_encoder.h"
#include "tasks/compress_plan.h"
#include "tasks/job_context.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::tasks {

// The plan a request compresses by, after the checks that come before it:
// with a range, the range must lie in the file (invalid_range); without,
// the duration must be known (unknown_duration) and the target below the
// file's size (already_small). compress_cut plans for the kept total.
Result<CompressPlan, TaskError> request_compress_plan(const CompressRequest& request, const media::MediaInfo& info);
Result<CompressPlan, TaskError> request_compress_plan(const CompressCutRequest& request,
                                                      const media::MediaInfo& info);

// One ffmpeg run re-encoding the picture (and the preferred sound when the
// plan keeps sound) at the plan's rates; with a range, only that stretch,
// cut as the exact trim cuts it (from the key frame at or before its start,
// of `keyframes`).
// Refuses a file without a picture (no_video) and a picture side above 4096
// (frame_too_big).
Result<queue::JobSpec, TaskError> compress_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                               const CompressPlan& plan, VideoEncoder encoder,
                                               const std::filesystem::path& output,
                                               const std::optional<Range>& range,
                                               const std::vector<double>& keyframes, const ffmpeg::ToolFacts& facts,
                                               std::optional<double> sound_from = std::nullopt);

// The job builder's steps for the two kinds: plan, the size retry's bit
// rate in place of the plan's, an encoder required.
BuiltJob compress_task_job(const CompressRequest& request, const JobContext& context);
BuiltJob compress_cut_task_job(const CompressCutRequest& request, const JobContext& context);

}  // namespace brova::tasks
