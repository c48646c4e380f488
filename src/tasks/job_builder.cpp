/*
 * Picks the builder for a request by its kind and returns that builder's result, job or error,
 * unchanged.
 */
#include "tasks/job_builder.h"

#include <string>

#include "tasks/compress_jobs.h"
#include "tasks/convert_jobs.h"
#include "tasks/join_jobs.h"
#include "tasks/kind_jobs.h"

namespace brova::tasks {

BuiltJob build_task_job(const TaskRequest& request, const JobContext& context) {
  // Only a wholly empty list stops here, reported as position 0. A join of three files with two
  // analyses passes this test and is refused later, in join_task_job, which compares the two
  // counts.
  if (context.analyses.empty()) return Err{missing_analysis(0)};
  // Each case takes out the request type that belongs to its kind. std::get throws
  // std::bad_variant_access when the request holds another type, so task_kind and these cases must
  // stay in step when a kind is added.
  switch (task_kind(request)) {
    case TaskKind::trim: return trim_task_job(std::get<TrimRequest>(request), context);
    case TaskKind::trim_segments: return trim_segments_task_job(std::get<TrimSegmentsRequest>(request), context);
    case TaskKind::mute: return mute_task_job(std::get<MuteRequest>(request), context);
    case TaskKind::replace_audio: return replace_audio_task_job(std::get<ReplaceAudioRequest>(request), context);
    case TaskKind::add_music: return add_music_task_job(std::get<AddMusicRequest>(request), context);
    case TaskKind::rotate: return rotate_task_job(std::get<RotateRequest>(request), context);
    case TaskKind::compress_cut: return compress_cut_task_job(std::get<CompressCutRequest>(request), context);
    case TaskKind::compress: return compress_task_job(std::get<CompressRequest>(request), context);
    case TaskKind::convert: return convert_task_job(std::get<ConvertRequest>(request), context);
    case TaskKind::extract: return extract_task_job(std::get<ExtractRequest>(request), context);
    case TaskKind::join: return join_task_job(std::get<JoinRequest>(request), context);
  }
  // Only a kind outside the enumeration gets here: the page shows "queue.error.generic".
  return Err{generic_error("sin constructor de trabajos para " + std::string(task_kind_name(request)))};
}

}  // namespace brova::tasks
