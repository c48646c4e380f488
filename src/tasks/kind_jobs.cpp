/*
 * Turns a task request and its JobContext into a BuiltJob, with the main input's analysis helping
 * to decide between a stream copy and a re-encode. Analyses are read by position: the first
 * belongs to the main input and the later ones to the sounds a request adds, so the list must not
 * be empty. Where a copied picture may have to be encoded after all, picture_encode settles that
 * before the arguments are built, and noting_depth then marks the finished job.
 */
#include "tasks/kind_jobs.h"

#include "tasks/audio_edit_mode.h"
#include "tasks/kept_segments.h"
#include "tasks/picture_depth.h"
#include "tasks/rotate_jobs.h"
#include "tasks/sound_edits.h"
#include "tasks/trim_jobs.h"

namespace brova::tasks {
namespace {

// How a job that copies the main file's picture writes it: copied, or
// encoded anew where a copy cannot keep its order.
Result<std::optional<PictureEncode>, CommandError> picture_encode(const JobContext& context) {
  // An empty optional inside a successful result means the picture is copied and is no failure, so
  // callers test the Result first and hand the inner optional to the argument builder.
  if (copy_keeps_picture_order(context.analyses.front())) return std::optional<PictureEncode>();
  if (!context.encoder) return Err{no_encoder_error()};
  return std::optional<PictureEncode>(PictureEncode{*context.encoder, context.tool_facts});
}

// A picture these jobs encode anew is written in 8 bits.
BuiltJob noting_depth(BuiltJob job, const std::optional<PictureEncode>& encode, const JobContext& context) {
  const media::StreamInfo* video = media::picture_stream(context.analyses.front());
  // A failed job has no spec to mark and goes back unchanged. Without an encode the picture is
  // copied, and the flag keeps the value the builder gave it.
  if (job && encode && video) job->lowers_picture_depth = lowers_depth(*video, ffmpeg::PictureDepth::eight);
  return job;
}

}  // namespace

BuiltJob trim_task_job(const TrimRequest& trim, const JobContext& context) {
  const auto& info = context.analyses.front();
  // Both conditions must hold for a copy: a file with a picture is re-encoded even when the
  // request is not exact.
  if (!trim.exact && !media::picture_stream(info)) {
    return built(trim_copy_job(trim.input, info, context.keyframes, trim.start, trim.end, context.output));
  }
  if (!context.encoder) return Err{no_encoder_error()};
  return built(trim_recode_job(trim.input, info, context.keyframes, trim.start, trim.end, *context.encoder,
                               context.output, context.tool_facts, context.sound_read_from));
}

BuiltJob trim_segments_task_job(const TrimSegmentsRequest& segments, const JobContext& context) {
  const auto& info = context.analyses.front();
  // Stays empty for a file without a picture, so that such a trim is not refused for want of an
  // encoder.
  std::optional<VideoEncoder> encoder;
  if (media::picture_stream(info)) {
    if (!context.encoder) return Err{no_encoder_error()};
    encoder = context.encoder;
  }
  return built(segments_job(segments.input, info, segments.keep, audio_edit_mode(segments.mute, segments.audio),
                            segments.audio, encoder, context.output, context.tool_facts));
}

BuiltJob mute_task_job(const MuteRequest& mute, const JobContext& context) {
  auto encode = picture_encode(context);
  if (!encode) return Err{encode.error()};
  return noting_depth(built(mute_args(mute.input, context.analyses.front(), context.output, *encode)), *encode,
                      context);
}

BuiltJob replace_audio_task_job(const ReplaceAudioRequest& replace, const JobContext& context) {
  // Must come before analyses[1] is read below, since indexing a vector does not check its bounds.
  if (context.analyses.size() < 2) return Err{missing_analysis(1)};
  auto encode = picture_encode(context);
  if (!encode) return Err{encode.error()};
  return noting_depth(built(replace_audio_args(replace.input, context.analyses[0], replace.audio, context.analyses[1],
                                                replace.track, context.output, *encode)),
                      *encode, context);
}

BuiltJob add_music_task_job(const AddMusicRequest& music, const JobContext& context) {
  std::vector<MixInput> tracks;
  tracks.reserve(music.tracks.size());
  for (std::size_t i = 0; i < music.tracks.size(); ++i) {
    // Track i is described by analysis i + 1, as place 0 is the main input. With two tracks and
    // two analyses, track 1 needs place 2 and the job is refused with missing_analysis(2).
    if (i + 1 >= context.analyses.size()) return Err{missing_analysis(i + 1)};
    tracks.push_back(MixInput{music.tracks[i], context.analyses[i + 1]});
  }
  auto encode = picture_encode(context);
  if (!encode) return Err{encode.error()};
  return noting_depth(built(add_music_args(music.input, context.analyses.front(), tracks, music.original_volume,
                                            music.original_cuts, context.output, *encode)),
                      *encode, context);
}

BuiltJob rotate_task_job(const RotateRequest& rotate, const JobContext& context) {
  const auto& info = context.analyses.front();
  // Tested before the encoder, so a turn done by metadata needs none.
  if (turns_by_metadata(rotate, info))
    return built(rotate_copy_job(rotate.input, info, rotate.turn, context.output, context.tool_facts));
  if (!context.encoder) return Err{no_encoder_error()};
  return built(
      rotate_recode_job(rotate.input, info, rotate.turn, *context.encoder, context.output, context.tool_facts));
}

}  // namespace brova::tasks
