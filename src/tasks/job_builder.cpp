#include "tasks/job_builder.h"

#include <fmt/format.h>

#include "tasks/compress_jobs.h"
#include "tasks/rotate_jobs.h"
#include "tasks/sound_edits.h"
#include "tasks/trim_jobs.h"

namespace brova::tasks {
namespace {

using BuiltJob = Result<queue::JobSpec, CommandError>;

CommandError missing_analysis(std::size_t position) {
  return generic_error(fmt::format("falta el análisis {}", position));
}

// A builder's refusal reaches the page as the task error it carries.
BuiltJob built(Result<queue::JobSpec, TaskError> job) {
  if (!job) return Err{CommandError(job.error())};
  return std::move(*job);
}

BuiltJob trim_job(const TrimRequest& trim, const JobContext& context) {
  const auto& info = context.analyses.front();
  Result<queue::JobSpec, TaskError> job = Err{task_error(TaskErrorKind::no_video)};
  if (trim.exact || media::picture_stream(info)) {
    if (!context.encoder) return Err{CommandError(CommandErrorKind::no_encoder)};
    job = trim_recode_job(trim.input, info, context.keyframes, trim.start, trim.end, *context.encoder, context.output,
                          context.tool_facts);
  } else {
    job = trim_copy_job(trim.input, info, context.keyframes, trim.start, trim.end, context.output);
  }
  return built(std::move(job));
}

BuiltJob mute_job(const MuteRequest& mute, const JobContext& context) {
  return built(mute_args(mute.input, context.analyses.front(), context.output));
}

BuiltJob replace_audio_job(const ReplaceAudioRequest& replace, const JobContext& context) {
  if (context.analyses.size() < 2) return Err{missing_analysis(1)};
  return built(replace_audio_args(replace.input, context.analyses[0], replace.audio, context.analyses[1],
                                  replace.track, context.output));
}

BuiltJob add_music_job(const AddMusicRequest& music, const JobContext& context) {
  std::vector<MixInput> tracks;
  tracks.reserve(music.tracks.size());
  for (std::size_t i = 0; i < music.tracks.size(); ++i) {
    if (i + 1 >= context.analyses.size()) return Err{missing_analysis(i + 1)};
    tracks.push_back(MixInput{music.tracks[i], context.analyses[i + 1]});
  }
  return built(add_music_args(music.input, context.analyses.front(), tracks, music.original_volume,
                              music.original_cuts, context.output));
}

BuiltJob rotate_job(const RotateRequest& rotate, const JobContext& context) {
  const auto& info = context.analyses.front();
  if (!rotate.recode) return built(rotate_copy_job(rotate.input, info, rotate.turn, context.output, context.tool_facts));
  if (!context.encoder) return Err{CommandError(CommandErrorKind::no_encoder)};
  return built(
      rotate_recode_job(rotate.input, info, rotate.turn, *context.encoder, context.output, context.tool_facts));
}

}  // namespace

// Kinds whose builders are not wired in yet are refused the generic way;
// the page shows "queue.error.generic".
Result<queue::JobSpec, CommandError> build_task_job(const TaskRequest& request, const JobContext& context) {
  if (context.analyses.empty()) return Err{missing_analysis(0)};
  if (const auto* trim = std::get_if<TrimRequest>(&request)) return trim_job(*trim, context);
  if (const auto* cut = std::get_if<CompressCutRequest>(&request)) return build_compress_cut_job(*cut, context);
  if (const auto* compress = std::get_if<CompressRequest>(&request)) return build_compress_job(*compress, context);
  if (const auto* mute = std::get_if<MuteRequest>(&request)) return mute_job(*mute, context);
  if (const auto* replace = std::get_if<ReplaceAudioRequest>(&request)) return replace_audio_job(*replace, context);
  if (const auto* music = std::get_if<AddMusicRequest>(&request)) return add_music_job(*music, context);
  if (const auto* rotate = std::get_if<RotateRequest>(&request)) return rotate_job(*rotate, context);
  return Err{generic_error("sin constructor de trabajos para " + std::string(task_kind_name(request)))};
}

}  // namespace brova::tasks
