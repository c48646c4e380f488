#pragma once
// The task runner: a registered task becomes its output file. Tries each
// encoder candidate until one can start, retries a compression once with a
// lower bit rate when the result is too large, moves the result onto the
// requested file when the task overwrites, sets the final state and writes
// the journal line.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/result.h"
#include "orchestrator/job_run.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/prepared_task.h"

namespace brova::orchestrator {

// Registers the task and spawns its runner; the id at once.
Result<std::uint64_t, tasks::CommandError> start_task(const AppHandle& app, PreparedTask prepared);

// Runs the task and appends its journal event.
void run_task(PreparedTask prepared, std::shared_ptr<Orchestrator> orchestrator, std::uint64_t id);

// The final path, or the error key ("queue.state.cancelled" for a cancelled task).
Result<std::filesystem::path> execute_task(const PreparedTask& prepared, Orchestrator& orchestrator,
                                           std::uint64_t id);

JobRunOutcome run_task_job(Orchestrator& orchestrator, const PreparedTask& prepared, std::uint64_t id,
                           const std::filesystem::path& output, const std::filesystem::path& join_list,
                           std::optional<std::uint64_t> bitrate_override, std::size_t first_candidate);

// Moves a produced file onto the requested path, replacing what is there in
// one atomic step; where the file is afterwards (the produced path when the
// move failed).
std::filesystem::path move_into_place(const std::filesystem::path& produced, const std::filesystem::path& requested);

// Whether a compress result of `size` bytes (0: unreadable) is run again:
// when it is above the target, or below 95 % of it, where a good part of the
// budget went unused (the plan already leaves 5 % for the container and the
// encoder's own drift, so a first run tends to land just under 95 %).
bool wants_size_retry(std::uint64_t target, std::uint64_t size);

// The video bit rate of that second run: the plan's rate scaled by how far
// the first result missed, aiming at 97 % of the target; above the target it
// is also at least 5 % below the plan's rate.
std::uint64_t retry_bitrate(std::uint64_t target, std::uint64_t size, std::uint64_t plan_bitrate);

}  // namespace brova::orchestrator
