#include "tasks/job_builder.h"

namespace brova::tasks {

// Until the per-kind builders are wired in, every kind is refused the
// generic way; the page shows "queue.error.generic".
Result<queue::JobSpec, CommandError> build_task_job(const TaskRequest& request, const JobContext&) {
  return Err{generic_error("sin constructor de trabajos para " + std::string(task_kind_name(request)))};
}

}  // namespace brova::tasks
