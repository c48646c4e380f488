/*
 * Runs one queue job for a task and waits for its end, turning the final record into done,
 * cancelled or failed. The helpers below collect the outputs of finished jobs in the caller's list
 * and later delete them, trying again when a file cannot be removed at once.
 */
#include "orchestrator/job_run.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace brova::orchestrator {

JobRunOutcome run_result_job(Orchestrator& orchestrator, std::uint64_t task_id, queue::JobSpec spec) {
  if (orchestrator.cancel_requested(task_id)) return JobRunCancelled{};
  // Both are copied out first, since `spec` is moved into the queue.
  const auto expected = spec.duration_s;
  const auto finished = spec.finished;
  const std::uint64_t job = orchestrator.queue().enqueue_job(std::move(spec));
  // Even when the job is cancelled here, the wait below still runs, and the outcome comes from the
  // final record.
  if (orchestrator.set_task_job(task_id, job)) orchestrator.queue().cancel_job(job);
  auto final_record = orchestrator.queue().wait_job(
      job, [&](const queue::JobUpdate& update) { orchestrator.note_task_job(task_id, update); });
  // Comes before the record is checked, so the task's job is ended without a record too.
  orchestrator.end_task_job(task_id);
  if (!final_record) return JobRunFailed{"queue.error.generic"};
  orchestrator.mark_task_stalled(task_id, job);
  switch (final_record->state) {
    case queue::JobState::cancelled: return JobRunCancelled{};
    case queue::JobState::done:
      return JobRunDone{final_record->output, 0, expected, finished ? finished->file : nullptr, {}};
    default: return JobRunFailed{final_record->error.value_or("queue.error.generic")};
  }
}

JobRunOutcome run_prepared_job(Orchestrator& orchestrator, std::uint64_t task_id, queue::JobSpec spec,
                               std::vector<std::filesystem::path>& temp_files) {
  auto outcome = run_result_job(orchestrator, task_id, std::move(spec));
  // Only a done job adds its path; after a failed or cancelled one the list stays unchanged.
  if (const auto* done = std::get_if<JobRunDone>(&outcome)) keep_temp_file(orchestrator, done->path, temp_files);
  return outcome;
}

void keep_temp_file(const Orchestrator& /*orchestrator*/, const std::filesystem::path& path,
                    std::vector<std::filesystem::path>& temp_files) {
  // The pieces lie in the task's private folder, which is listed for the
  // start-up clean-up as a whole.
  temp_files.push_back(path);
}

void remove_temp_files(const Orchestrator& /*orchestrator*/, const std::vector<std::filesystem::path>& temp_files) {
  for (const auto& file : temp_files) remove_with_retry(file);
}

// Tries three times, pausing 100, 200 and 300 ms after failures, so a file that stays locked holds
// the caller for about 600 ms and is then left in place without an error.
void remove_with_retry(const std::filesystem::path& path) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
  }
}

}  // namespace brova::orchestrator
