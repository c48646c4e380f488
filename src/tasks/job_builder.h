#pragma once
// The one entry from the orchestrator into the editing builders: a request
// and the facts prepared for it become the queue job to run, or the error
// that tells the page why it cannot be built. Pure: writes no file and
// starts no process.
#include "tasks/job_context.h"
#include "tasks/request.h"

namespace brova::tasks {

// Checks that there is an analysis at all, then hands the request to its
// kind's builder.
BuiltJob build_task_job(const TaskRequest& request, const JobContext& context);

}  // namespace brova::tasks
