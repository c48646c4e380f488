#include "tasks/compress_jobs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "tasks/job_args.h"
#include "tasks/trim_jobs.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;
using ffmpeg::format_arg_number;

constexpr double kEpsilon = 0.000001;

bool positive_finite(const std::optional<double>& seconds) {
  return seconds && std::isfinite(*seconds) && *seconds > 0;
}

// The side check of every re-encode, on the picture the encoder gets.
bool too_big(const media::StreamInfo& video, const CompressPlan& plan) {
  const std::uint32_t width = plan.resized ? plan.width : video.video->width;
  const std::uint32_t height = plan.resized ? plan.height : video.video->height;
  return std::max(width, height) > kMaxEncodeSide;
}

// The "-vf" chain: the plan's lower frame rate and smaller size, when it has them.
std::string picture_chain(const media::StreamInfo& video, const CompressPlan& plan) {
  std::optional<double> fps;
  if (plan.fps_reduced) fps = plan.fps;
  std::optional<ffmpeg::FrameSize> size;
  if (plan.resized) size = ffmpeg::FrameSize{plan.width, plan.height};
  return ffmpeg::video_filter_chain(text_view(video.video->color_transfer), fps, size);
}

// AAC at the plan's rate, mixed down to stereo from more channels.
Args sound_args(const CompressPlan& plan, const media::StreamInfo& audio) {
  Args args = {"-c:a", "aac", "-b:a", fmt::format("{}k", plan.audio_bitrate / 1000)};
  if (audio.audio && audio.audio->channels > 2) append_args(args, {"-ac", "2"});
  return args;
}

// The sound stream a compress keeps: the preferred one, when the plan keeps sound.
const media::StreamInfo* kept_sound(const media::MediaInfo& info, const CompressPlan& plan) {
  return plan.has_audio ? media::preferred_audio_stream(info) : nullptr;
}

// The position of `stream` among the streams of its kind, as "[0:v:N]" and
// "[0:a:N]" count them.
std::size_t kind_position(const media::MediaInfo& info, const media::StreamInfo& stream) {
  std::size_t position = 0;
  for (const auto& other : info.streams) {
    if (&other == &stream) break;
    if (other.kind == stream.kind) ++position;
  }
  return position;
}

// The kept total of valid pieces, or why they are not.
Result<double, TaskError> kept_total(const media::MediaInfo& info, const std::vector<Segment>& keep) {
  if (!(info.duration_s && *info.duration_s > 0)) return Err{task_error(TaskErrorKind::unknown_duration)};
  if (keep.empty()) return Err{task_error(TaskErrorKind::segments_empty)};
  const double duration = *info.duration_s;
  double total = -0.0;
  for (const auto& piece : keep) {
    if (!std::isfinite(piece.start) || !std::isfinite(piece.end) || piece.end > duration + kEpsilon ||
        piece.start < -kEpsilon) {
      return Err{task_error(TaskErrorKind::segments_out_of_range)};
    }
    if (piece.end - piece.start < 0.099999) return Err{task_error(TaskErrorKind::segments_too_short)};
    total += piece.end - piece.start;
  }
  return total;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// Each kept piece trimmed out of the picture and the one sound stream (when
// kept), then all of them concatenated into "[outv]" and "[outa0]".
std::string pieces_graph(const std::vector<Segment>& keep, double offset, std::size_t video_position,
                         const std::string& chain, std::optional<std::size_t> audio_position) {
  std::vector<std::string> parts;
  std::string inputs;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    const std::string s = format_arg_number(keep[i].start + offset);
    const std::string e = format_arg_number(keep[i].end + offset);
    parts.push_back(fmt::format("[0:v:{}]trim=start={}:end={},setpts=PTS-STARTPTS{}{}[v{}]", video_position, s, e,
                                chain.empty() ? "" : ",", chain, i));
    inputs += fmt::format("[v{}]", i);
    if (audio_position) {
      parts.push_back(fmt::format("[0:a:{}]atrim=start={}:end={},asetpts=PTS-STARTPTS[p{}_0]", *audio_position, s,
                                  e, i));
      inputs += fmt::format("[p{}_0]", i);
    }
  }
  parts.push_back(fmt::format("{}concat=n={}:v=1:a={}[outv]{}", inputs, keep.size(), audio_position ? 1 : 0,
                              audio_position ? "[outa0]" : ""));
  return joined(parts, ";");
}

// Where the kept sound goes silent (output time line): under the moved
// pieces' sources, where they lie in the kept pieces, and where they land.
// Overlapping stretches are merged.
std::vector<Range> moved_mute_ranges(const std::vector<Segment>& keep, const std::vector<MovedAudio>& moved) {
  std::vector<Range> ranges;
  double before = 0;
  for (const auto& piece : keep) {
    for (const auto& q : moved) {
      const double c = std::isnan(q.start) ? piece.start : std::max(q.start, piece.start);
      const double e = std::isnan(q.end) ? piece.end : std::min(q.end, piece.end);
      if (e - c > kEpsilon) ranges.push_back({c + before - piece.start, e + before - piece.start});
    }
    before += piece.end - piece.start;
  }
  for (const auto& q : moved)
    if (q.end - q.start > kEpsilon) ranges.push_back({q.at, q.end + q.at - q.start});
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && merged.back().end + kEpsilon >= range.start) {
      if (range.end > merged.back().end) merged.back().end = range.end;
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

std::uint64_t delay_ms(double at) {
  const double ms = std::round(std::max(at, 0.0) * 1000);
  if (!(ms >= 0)) return 0;
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// "[outa0]" rebuilt into "[outae]": the kept sound muted where asked, the
// moved pieces mixed in at their new times, the gain, cut to the kept total.
std::string sound_edit_graph(const AudioEdit& edit, const std::vector<Segment>& keep, double offset,
                             std::size_t audio_position, double total) {
  std::string base = "volume=0";
  if (!edit.mute_original) {
    std::vector<std::string> terms;
    for (const auto& range : moved_mute_ranges(keep, edit.moved))
      terms.push_back(fmt::format("between(t,{},{})", format_arg_number(range.start), format_arg_number(range.end)));
    base = terms.empty() ? "anull" : fmt::format("volume=volume=0:enable='{}'", joined(terms, "+"));
  }
  std::vector<std::string> parts = {fmt::format("[outa0]{}[eo]", base)};
  std::string mix_inputs = "[eo]";
  std::size_t playing = 0;
  for (const auto& q : edit.moved) {
    if (!(q.end - q.start > kEpsilon) || !(q.at < total - kEpsilon)) continue;
    parts.push_back(fmt::format("[0:a:{}]atrim=start={}:end={},asetpts=PTS-STARTPTS,adelay=delays={}:all=1[mv{}]",
                                audio_position, format_arg_number(q.start + offset),
                                format_arg_number(q.end + offset), delay_ms(q.at), playing));
    mix_inputs += fmt::format("[mv{}]", playing++);
  }
  std::string gain;
  if (std::isfinite(edit.gain)) {
    const double g = std::clamp(edit.gain, 0.0, 4.0);
    if (std::abs(g - 1) > kEpsilon) gain = fmt::format("volume={},", format_arg_number(g));
  }
  const std::string end = format_arg_number(total);
  if (playing > 0) {
    parts.push_back(fmt::format("{}amix=inputs={}:duration=first:dropout_transition=0:normalize=0,{}atrim=end={}[outae]",
                                mix_inputs, playing + 1, gain, end));
  } else {
    parts.push_back(fmt::format("[eo]{}atrim=end={}[outae]", gain, end));
  }
  return joined(parts, ";");
}

Result<queue::JobSpec, CommandError> as_command_result(Result<queue::JobSpec, TaskError> job) {
  if (!job) return Err{CommandError(std::move(job.error()))};
  return std::move(*job);
}

}  // namespace

Result<CompressPlan, TaskError> request_compress_plan(const CompressRequest& request, const media::MediaInfo& info) {
  double duration = 0;
  if (request.range) {
    const double start = request.range->start;
    double end = request.range->end;
    if (info.duration_s && *info.duration_s > 0) end = std::min(end, *info.duration_s);
    if (!std::isfinite(start) || start < 0 || !std::isfinite(end) || !(end > start))
      return Err{task_error(TaskErrorKind::invalid_range)};
    duration = end - start;
  } else {
    if (!positive_finite(info.duration_s)) return Err{task_error(TaskErrorKind::unknown_duration)};
    if (request.target_bytes >= info.size_bytes) return Err{task_error(TaskErrorKind::already_small)};
    duration = *info.duration_s;
  }
  return plan_compress(info, duration, request.target_bytes);
}

Result<CompressPlan, TaskError> request_compress_plan(const CompressCutRequest& request,
                                                      const media::MediaInfo& info) {
  media::MediaInfo kept = info;
  if (request.keep) {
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
                                               const std::optional<Range>& range, const ffmpeg::ToolFacts& facts) {
  const media::StreamInfo* video = media::picture_stream(info);
  if (!video) return Err{task_error(TaskErrorKind::no_video)};
  if (too_big(*video, plan)) return Err{task_error(TaskErrorKind::frame_too_big)};

  Args args;
  std::optional<double> expected = info.duration_s;
  if (range) {
    double end = range->end;
    if (info.duration_s && !std::isnan(*info.duration_s) && end >= *info.duration_s) end = *info.duration_s;
    const double length = end - range->start;
    args = {"-ss", format_arg_number(range->start), "-i", path_arg(input), "-t", format_arg_number(length)};
    expected = length;
  } else {
    args = {"-i", path_arg(input)};
  }
  append_args(args, {"-map", fmt::format("0:{}", video->index)});
  const media::StreamInfo* audio = kept_sound(info, plan);
  if (audio) append_args(args, {"-map", fmt::format("0:{}", audio->index)});
  append_args(args, {"-vf", picture_chain(*video, plan)});
  append_args(args, ffmpeg::video_encoder_args(encoder, plan.video_bitrate, facts));
  if (audio) append_args(args, sound_args(plan, *audio));
  append_args(args, ffmpeg::output_format_args(output, false));
  args.push_back(path_arg(output));
  return job_spec(expected, std::move(args), output, true);
}

Result<queue::JobSpec, TaskError> compress_cut_job(const fs::path& input, const media::MediaInfo& info,
                                                   const CompressPlan& plan,
                                                   const std::optional<std::vector<Segment>>& keep,
                                                   AudioEditMode mode, const std::optional<AudioEdit>& edit,
                                                   VideoEncoder encoder, const fs::path& output,
                                                   const ffmpeg::ToolFacts& facts) {
  const media::StreamInfo* video = media::picture_stream(info);
  if (!video) return Err{task_error(TaskErrorKind::no_video)};
  if (too_big(*video, plan)) return Err{task_error(TaskErrorKind::frame_too_big)};
  const std::vector<Segment> pieces = keep.value_or(std::vector<Segment>{{0, info.duration_s.value_or(0)}});
  auto total = kept_total(info, pieces);
  if (!total) return Err{std::move(total.error())};

  const media::StreamInfo* audio = mode == AudioEditMode::mute ? nullptr : kept_sound(info, plan);
  std::optional<std::size_t> audio_position;
  if (audio) audio_position = kind_position(info, *audio);
  const double offset = info.start_time_s.value_or(0);
  std::string graph = pieces_graph(pieces, offset, kind_position(info, *video), picture_chain(*video, plan),
                                   audio_position);
  const bool edited = audio && mode == AudioEditMode::mix && edit;
  if (edited) graph += ";" + sound_edit_graph(*edit, pieces, offset, *audio_position, *total);

  Args args = {"-i", path_arg(input), "-filter_complex", graph, "-map", "[outv]"};
  if (audio) append_args(args, {"-map", edited ? "[outae]" : "[outa0]"});
  append_args(args, ffmpeg::video_encoder_args(encoder, plan.video_bitrate, facts));
  if (audio) append_args(args, sound_args(plan, *audio));
  append_args(args, ffmpeg::output_format_args(output, false));
  args.push_back(path_arg(output));
  return job_spec(*total, std::move(args), output, true);
}

Result<queue::JobSpec, CommandError> build_compress_job(const CompressRequest& request, const JobContext& context) {
  const auto& info = context.analyses.front();
  auto plan = request_compress_plan(request, info);
  if (!plan) return Err{CommandError(std::move(plan.error()))};
  if (context.bitrate_override) plan->video_bitrate = *context.bitrate_override;
  if (!context.encoder) return Err{CommandError(CommandErrorKind::no_encoder)};
  return as_command_result(
      compress_job(request.input, info, *plan, *context.encoder, context.output, request.range, context.tool_facts));
}

Result<queue::JobSpec, CommandError> build_compress_cut_job(const CompressCutRequest& request,
                                                            const JobContext& context) {
  const auto& info = context.analyses.front();
  auto plan = request_compress_plan(request, info);
  if (!plan) return Err{CommandError(std::move(plan.error()))};
  if (context.bitrate_override) plan->video_bitrate = *context.bitrate_override;
  if (!context.encoder) return Err{CommandError(CommandErrorKind::no_encoder)};
  return as_command_result(compress_cut_job(request.input, info, *plan, request.keep,
                                            audio_edit_mode(request.mute, request.audio), request.audio,
                                            *context.encoder, context.output, context.tool_facts));
}

}  // namespace brova::tasks
