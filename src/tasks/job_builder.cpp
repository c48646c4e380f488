#include "tasks/job_builder.h"

#include "tasks/trim_jobs.h"

namespace brova::tasks {
namespace {

Result<queue::JobSpec, CommandError> trim_job(const TrimRequest& trim, const JobContext& context) {
  if (context.analyses.empty()) return Err{generic_error("falta el análisis 0")};
  const auto& info = context.analyses.front();
  Result<queue::JobSpec, TaskError> job = Err{task_error(TaskErrorKind::no_video)};
  if (trim.exact || media::picture_stream(info)) {
    if (!context.encoder) return Err{CommandError(CommandErrorKind::no_encoder)};
    job = trim_recode_job(trim.input, info, context.keyframes, trim.start, trim.end, *context.encoder, context.output,
                          context.tool_facts);
  } else {
    job = trim_copy_job(trim.input, info, context.keyframes, trim.start, trim.end, context.output);
  }
  if (!job) return Err{CommandError(job.error())};
  return std::move(*job);
}

}  // namespace

// Kinds whose builders are not wired in yet are refused the generic way;
// the page shows "queue.error.generic".
Result<queue::JobSpec, CommandError> build_task_job(const TaskRequest& request, const JobContext& context) {
  if (const auto* trim = std::get_if<TrimRequest>(&request)) return trim_job(*trim, context);
  return Err{generic_error("sin constructor de trabajos para " + std::string(task_kind_name(request)))};
}

}  // namespace brova::tasks
