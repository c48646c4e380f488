#pragma once
// Running one task's queue job to its end: queued for the task, cancelled
// at once when the task was cancelled meanwhile, waited for, and answered as
// done (with the path actually written), cancelled or failed (a locale key).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/temp_output.h"
#include "orchestrator/orchestrator.h"
#include "queue/job.h"

namespace brova::orchestrator {

struct JobRunDone {
  std::filesystem::path path;
  std::size_t encoder_index = 0;       // the candidate that made it (task jobs only)
  std::optional<double> expected_s;    // the length the job was asked for
  // The finished output, still unplaced in its private folder, for a job
  // that asked for it (TaskPlace::apply_to): it is checked and placed
  // through this, and dropped with its folder when refused.
  std::shared_ptr<files::TempOutput> file;
  // The picture encoder its arguments ran, which may be another than the
  // candidate's (a 10-bit HEVC picture is written by libx265).
  std::optional<std::string> video_encoder;
};
struct JobRunCancelled {};
struct JobRunFailed {
  std::string key;
};
using JobRunOutcome = std::variant<JobRunDone, JobRunCancelled, JobRunFailed>;

// Queues a built job for the task and waits for its end.
JobRunOutcome run_result_job(Orchestrator& orchestrator, std::uint64_t task_id, queue::JobSpec spec);

// The same for a job writing a temporary piece: on done the written path
// joins `temp_files` (keep_temp_file).
JobRunOutcome run_prepared_job(Orchestrator& orchestrator, std::uint64_t task_id, queue::JobSpec spec,
                               std::vector<std::filesystem::path>& temp_files);

// A temporary piece the task made (in its private folder): joined to
// `temp_files`.
void keep_temp_file(const Orchestrator& orchestrator, const std::filesystem::path& path,
                    std::vector<std::filesystem::path>& temp_files);

// Deletes the pieces (remove_with_retry).
void remove_temp_files(const Orchestrator& orchestrator, const std::vector<std::filesystem::path>& temp_files);

// Deletes a file with up to three attempts (pausing 100, 200, 300 ms); a
// missing file counts as deleted.
void remove_with_retry(const std::filesystem::path& path);

}  // namespace brova::orchestrator
