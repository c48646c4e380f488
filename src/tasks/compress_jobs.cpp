/*
 * Builds the queue jobs that re-encode a video to a target size. Both task entries go through
 * planned_job, which makes a plan from the first analysis, lets a size retry replace its rates,
 * requires an encoder and only then calls the kind's builder. compress_job turns the plan into one
 * ffmpeg argument list: inputs, stream maps, filters, codec options, then the output. Failures
 * come back as error results, and nothing is run here.
 */
#include "tasks/compress_jobs.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "ffmpeg/sound_placing.h"
#include "tasks/job_args.h"
#include "tasks/kept_segments.h"
#include "tasks/picture_depth.h"
#include "tasks/trim_jobs.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;
using ffmpeg::format_arg_number;

// False for a missing, zero, negative, infinite or NaN length, so a duration that passes can be
// divided by.
bool positive_finite(const std::optional<double>& seconds) {
  return seconds && std::isfinite(*seconds) && *seconds > 0;
}

// The side check of every re-encode, on the picture the encoder gets.
bool too_big(const media::StreamInfo& video, const CompressPlan& plan) {
  // Without a resize the stored sides count, unrotated; only the longer one is compared, so
  // orientation does not change the answer.
  const std::uint32_t width = plan.resized ? plan.width : video.video->width;
  const std::uint32_t height = plan.resized ? plan.height : video.video->height;
  return std::max(width, height) > kMaxEncodeSide;
}

// The "-vf" chain: the plan's lower frame rate and smaller size, when it has them.
std::string picture_chain(const media::StreamInfo& video, const CompressPlan& plan) {
  std::optional<ffmpeg::FrameSize> size;
  if (plan.resized) size = ffmpeg::FrameSize{plan.width, plan.height};
  return ffmpeg::video_filter_chain(text_view(video.video->color_transfer), rate_reduction(*video.video, plan), size);
}

// The sound tracks a compress keeps: every one, when the plan keeps sound.
std::vector<const media::StreamInfo*> kept_sound(const media::MediaInfo& info, const CompressPlan& plan) {
  return plan.has_audio ? audio_streams(info.streams) : std::vector<const media::StreamInfo*>{};
}

// The plan of the request, the size retry's rate in place of the plan's,
// an encoder required, then the kind's job.
template <class Request, class Build>
BuiltJob planned_job(const Request& request, const JobContext& context, Build build) {
  // `analyses` must hold at least one entry, since front() is read unchecked.
  auto plan = request_compress_plan(request, context.analyses.front());
  if (!plan) return Err{CommandError(std::move(plan.error()))};
  // The ceiling is replaced together with the rate, so a retry never runs under the plan's old
  // ceiling; picture size and frame rate stay as planned.
  if (context.bitrate_override) {
    plan->video_bitrate = *context.bitrate_override;
    plan->rate_ceiling = context.bitrate_ceiling;
  }
  if (!context.encoder) return Err{no_encoder_error()};
  return built(build(*plan));
}

}  // namespace

Result<CompressPlan, TaskError> request_compress_plan(const CompressRequest& request, const media::MediaInfo& info) {
  double duration = 0;
  if (request.range) {
    const double start = request.range->start;
    double end = request.range->end;
    // An end past the known duration is cut back to it: 50 to 70 s of a 60 s file plans for 10 s.
    // A start beyond the file then fails the end > start test below.
    if (info.duration_s && *info.duration_s > 0) end = std::min(end, *info.duration_s);
    if (!std::isfinite(start) || start < 0 || !std::isfinite(end) || !(end > start))
      return Err{task_error(TaskErrorKind::invalid_range)};
    duration = end - start;
  } else {
    if (!positive_finite(info.duration_s)) return Err{task_error(TaskErrorKind::unknown_duration)};
    // Checked for the whole file only; with a range, the target is not compared with the file's
    // size.
    if (request.target_bytes >= info.size_bytes) return Err{task_error(TaskErrorKind::already_small)};
    duration = *info.duration_s;
  }
  return plan_compress(info, duration, request.target_bytes);
}

Result<CompressPlan, TaskError> request_compress_plan(const CompressCutRequest& request,
                                                      const media::MediaInfo& info) {
  // The copy takes the kept total as its duration, so the pieces are planned as one file: 0 to 10
  // s and 30 to 35 s plan for 15 s.
  media::MediaInfo kept = info;
  if (request.keep) {
    // An empty keep list leaves the total at zero, which the positive test below refuses as
    // unknown_duration.
    double total = -0.0;
    for (const auto& piece : *request.keep) total += piece.end - piece.start;
    kept.duration_s = total;
  }
  if (!positive_finite(kept.duration_s)) return Err{task_error(TaskErrorKind::unknown_duration)};
  if (request.target_bytes >= info.size_bytes) return Err{task_error(TaskErrorKind::already_small)};
  return plan_compress(kept, *kept.duration_s, request.target_bytes);
}

Result<queue::JobSpec, TaskError> compress_job(const fs::path& input, const media::MediaInfo& info,
                                               const CompressPlan& plan, VideoEncoder encoder, const fs::path& output,
                                               const std::optional<Range>& range, const std::vector<double>& keyframes,
                                               const ffmpeg::ToolFacts& facts, std::optional<double> sound_from) {
  const media::StreamInfo* video = media::picture_stream(info);
  if (!video) return Err{task_error(TaskErrorKind::no_video)};
  if (too_big(*video, plan)) return Err{task_error(TaskErrorKind::frame_too_big)};

  ExactRangeInput read;
  std::optional<double> expected = info.duration_s;
  if (range) {
    double end = range->end;
    // Clamped as the plan clamps it, so that for a positive duration the job covers the length its
    // bit rate was worked out for.
    if (info.duration_s && !std::isnan(*info.duration_s) && end >= *info.duration_s) end = *info.duration_s;
    const double length = end - range->start;
    // The frames and sound the exact trim of the same range keeps.
    read = exact_range_input(input, info, keyframes, range->start, length, 0, sound_from);
    expected = length;
  } else {
    read.args = {"-i", path_arg(input)};
  }
  Args args = read.args;
  append_args(args, {"-map", fmt::format("0:{}", video->index)});
  const auto sounds = kept_sound(info, plan);
  for (const media::StreamInfo* sound : sounds)
    append_args(args, {"-map", fmt::format("{}:{}", read.sound_input, sound->index)});
  append_args(args, {"-vf", fine_picture_times(info) + picture_chain(*video, plan)});
  append_args(args, own_frame_times_args(info, facts));
  append_args(args, ffmpeg::video_encoder_args(encoder, plan.video_bitrate, facts, plan.rate_ceiling));
  append_args(args, compressed_sound_args(plan, sounds));
  // ffmpeg numbers output audio streams in map order, so filter j belongs to sounds[j];
  // compressed_sound_args numbers its channel options the same way and must get the same list.
  for (std::size_t j = 0; j < sounds.size(); ++j)
    append_args(args, {fmt::format("-filter:a:{}", j), placed_range_sound(read)});
  append_args(args, ffmpeg::output_format_args(output, false));
  // ffmpeg applies output options to the next output named, so the path has to follow all of them.
  args.push_back(path_arg(output));
  // A size to meet is met in 8 bits, as the plan's rates foresee.
  queue::JobSpec job = job_spec(expected, std::move(args), output, true);
  job.lowers_picture_depth = lowers_depth(*video, ffmpeg::PictureDepth::eight);
  return job;
}

BuiltJob compress_task_job(const CompressRequest& request, const JobContext& context) {
  // planned_job calls the lambda only once `context.encoder` holds a value, which the dereference
  // relies on.
  return planned_job(request, context, [&](const CompressPlan& plan) {
    return compress_job(request.input, context.analyses.front(), plan, *context.encoder, context.output,
                        request.range, context.keyframes, context.tool_facts, context.sound_read_from);
  });
}

BuiltJob compress_cut_task_job(const CompressCutRequest& request, const JobContext& context) {
  return planned_job(request, context, [&](const CompressPlan& plan) {
    return compress_cut_job(request.input, context.analyses.front(), plan, request.keep,
                            audio_edit_mode(request.mute, request.audio), request.audio, *context.encoder,
                            context.output, context.tool_facts);
  });
}

}  // namespace brova::tasks
