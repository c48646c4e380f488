#pragma once
// What the orchestrator hands the job builder beside a request, and the
// small shared steps of the per-kind builders: a missing analysis named by
// its position, a required encoder, a builder's refusal as the command error
// that carries it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/result.h"
#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "settings/video_encoder.h"
#include "tasks/task_error.h"

namespace brova::tasks {

struct JobContext {
  // Set only for the second run of the compress size retry: replaces the
  // video bit rate of the compress plan (bits per second).
  std::optional<std::uint64_t> bitrate_override;
  // With the override: the encoder keeps to it as a ceiling (the first run
  // came out too large).
  bool bitrate_ceiling = false;
  // One per input of the request, in request_inputs order.
  std::vector<media::MediaInfo> analyses;
  // Key-frame times of the main input's video stream; may be empty.
  std::vector<double> keyframes;
  // Where a range re-encoded from a seek reads its sound, where not from
  // the seek (`sound_read_start`).
  std::optional<double> sound_read_from;
  // Where the concat list of a join is written.
  std::filesystem::path join_list;
  // The path the job is to write (the queue later puts its temporary name there).
  std::filesystem::path output;
  // The encoder of this attempt; none when no encoder is available.
  std::optional<VideoEncoder> encoder;
  // Which spelling of some options the ffmpeg beside the program takes.
  ffmpeg::ToolFacts tool_facts = ffmpeg::kCurrentFfmpeg;
};

using BuiltJob = Result<queue::JobSpec, CommandError>;

// "falta el análisis {}": the request needs an analysis the context lacks.
inline CommandError missing_analysis(std::size_t position) {
  return generic_error(fmt::format("falta el análisis {}", position));
}

inline CommandError no_encoder_error() { return CommandError(CommandErrorKind::no_encoder); }

// A builder's refusal reaches the page as the task error it carries.
inline BuiltJob built(Result<queue::JobSpec, TaskError> job) {
  if (!job) return Err{CommandError(job.error())};
  return std::move(*job);
}

}  // namespace brova::tasks
