/*
 * Fits a task's jobs to its work place: apply_to redirects a job before it runs, and
 * job_failure_key translates the key it failed with.
 */
#include "orchestrator/task_place.h"

#include "tasks/task_error.h"

namespace brova::orchestrator {
namespace fs = std::filesystem;

void TaskPlace::apply_to(queue::JobSpec& spec) const {
  // Paths compare by their text, so the output must spell its parent as folder->path() does; a job
  // writing elsewhere, even in a subfolder, keeps its spec.
  if (!folder || spec.output.parent_path() != folder->path()) return;
  spec.folder = work;
  spec.mode_from = mode_from;
  spec.finished = std::make_shared<queue::FinishedOutput>();
}

std::string TaskPlace::job_failure_key(std::string key) const {
  if (works_elsewhere() && key == queue::error_key(queue::JobErrorKind::disk_full)) {
    return tasks::task_error_to_ipc(tasks::CommandError(tasks::CommandErrorKind::work_disk_full));
  }
  return key;
}

Result<TaskPlace> open_task_place(const fs::path& output, std::vector<fs::path> mode_from,
                                  const files::TempList& temps) {
  auto place = queue::open_work_place(output, temps);
  if (!place) return err(place.error());
  return TaskPlace{std::move(*place), std::move(mode_from)};
}

}  // namespace brova::orchestrator
