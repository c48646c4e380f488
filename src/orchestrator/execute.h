#pragma once
// The task runner: a registered task becomes its output file. It opens the
// inputs and the destination (and where the tools work: TaskPlace), produces
// the result (the smart cut, else the task's job with each encoder candidate
// until one can start), checks it, retries a compression once with a new bit
// rate when the result is too large or far below its target, confirms the
// inputs, and only then delivers the checked result (onto the destination's
// drive, at a free name, or over the requested file when the task
// overwrites), sets the final state and writes the journal line.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/result.h"
#include "ffmpeg/tool_facts.h"
#include "orchestrator/job_run.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/prepared_task.h"
#include "orchestrator/task_place.h"
#include "settings/video_encoder.h"

namespace brova::orchestrator {

// Registers the task and spawns its runner; the id at once.
Result<std::uint64_t, tasks::CommandError> start_task(const AppHandle& app, PreparedTask prepared);

// Runs the task and appends its journal event.
void run_task(PreparedTask prepared, std::shared_ptr<Orchestrator> orchestrator, std::uint64_t id);

// The final path, or the error key ("queue.state.cancelled" for a cancelled task).
Result<std::filesystem::path> execute_task(const PreparedTask& prepared, Orchestrator& orchestrator,
                                           std::uint64_t id);

// Whether a compress result of `size` bytes (0: unreadable) is run again:
// when it is above the target, or below 95 % of it, where a good part of the
// budget went unused (the plan already leaves 5 % for the container and the
// encoder's own drift, so a first run tends to land just under 95 %).
bool wants_size_retry(std::uint64_t target, std::uint64_t size);

// The video bit rate of that second run, and whether the encoder keeps to it
// as a ceiling.
struct SizeRetryRate {
  std::uint64_t bitrate = 0;
  bool ceiling = false;
  bool operator==(const SizeRetryRate&) const = default;
};

// Above the target the encoder ran past its rate. One that `holds_ceiling`
// (ffmpeg::holds_rate_ceiling) keeps the second run's rate as a ceiling, set
// from the plan (which fills 95 % of the target) to fill 98 % (the encoder
// stays a little below its ceiling). Any other would run past a higher rate
// again, so its rate goes down: min(0.97 x b x target / size, 0.95 x b) for
// the plan's rate b. Below the target, the encoder spent less than it was
// given, and gives less again for more rate than a straight scaling assumes:
// the plan's rate is scaled by how far the result missed, aiming at 99 % of
// the target (a second result past the target is not kept).
SizeRetryRate size_retry_rate(std::uint64_t target, std::uint64_t size, std::uint64_t plan_bitrate,
                              bool holds_ceiling);

// What the size retry's second run is set from: the request's target, the
// first result's size and the plan's video bit rate.
struct SizeRetry {
  std::uint64_t target = 0;
  std::uint64_t size = 0;
  std::uint64_t plan_bitrate = 0;
};

// The second run's rate for the candidate `encoder` (none when no picture
// is encoded).
SizeRetryRate size_retry_rate(const SizeRetry& retry, std::optional<VideoEncoder> encoder,
                              const ffmpeg::ToolFacts& facts);

// One job of the task, trying the encoder candidates from `first_candidate`
// on; `retry` only for the size retry's second run.
JobRunOutcome run_task_job(Orchestrator& orchestrator, const PreparedTask& prepared, std::uint64_t id,
                           const TaskPlace& place, const std::filesystem::path& output,
                           const std::filesystem::path& join_list, std::optional<SizeRetry> retry,
                           std::size_t first_candidate);


}  // namespace brova::orchestrator
