#pragma once
// The one entry from the orchestrator into the editing builders: a request
// and the facts prepared for it become the queue job to run, or the error
// that tells the page why it cannot be built. Pure: writes no file and
// starts no process.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/result.h"
#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "settings/video_encoder.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::tasks {

struct JobContext {
  // Set only for the second run of the compress size retry: replaces the
  // video bit rate of the compress plan (bits per second).
  std::optional<std::uint64_t> bitrate_override;
  // One per input of the request, in request_inputs order.
  std::vector<media::MediaInfo> analyses;
  // Key-frame times of the main input's video stream; may be empty.
  std::vector<double> keyframes;
  // Where the concat list of a join is written.
  std::filesystem::path join_list;
  // The path the job is to write (the queue later puts its temporary name there).
  std::filesystem::path output;
  // The encoder of this attempt; none when no encoder is available.
  std::optional<VideoEncoder> encoder;
  // Which spelling of some options the ffmpeg beside the program takes.
  ffmpeg::ToolFacts tool_facts = ffmpeg::kCurrentFfmpeg;
};

Result<queue::JobSpec, CommandError> build_task_job(const TaskRequest& request, const JobContext& context);

}  // namespace brova::tasks
