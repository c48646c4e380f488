#include "tasks/kept_segments.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ffmpeg/args.h"
#include "tasks/filter_graph.h"
#include "tasks/job_args.h"
#include "tasks/sound_edits.h"
#include "tasks/trim_jobs.h"
#include "tasks/video_bitrate.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;
using ffmpeg::format_arg_number;

constexpr double kTimeSlack = 0.000001;

TaskError error(TaskErrorKind kind) { return task_error(kind); }

std::size_t audio_count(const media::MediaInfo& info) {
  return static_cast<std::size_t>(std::count_if(info.streams.begin(), info.streams.end(),
                                                [](const auto& s) { return s.kind == media::StreamKind::audio; }));
}

// A moved piece's bound that is not a number gives way to the kept piece's.
double later_of(double moved, double kept) { return std::isnan(moved) ? kept : std::max(moved, kept); }
double earlier_of(double moved, double kept) { return std::isnan(moved) ? kept : std::min(moved, kept); }

// The delay of a moved piece in whole milliseconds, half away from zero.
std::uint64_t delay_ms(double at) {
  const double ms = std::isnan(at) ? 0.0 : std::max(at, 0.0) * 1000.0;
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::round(ms));
}

bool plays(const MovedAudio& piece, double kept_total) {
  return piece.end - piece.start > kTimeSlack && piece.at < kept_total - kTimeSlack;
}

// "-map" for the joined sound: the edited one, or each trimmed stream.
void map_sound(Args& args, bool edited, std::size_t streams) {
  if (edited) {
    append_args(args, {"-map", "[outae]"});
    return;
  }
  for (std::size_t j = 0; j < streams; ++j) append_args(args, {"-map", fmt::format("[outa{}]", j)});
}

std::string with_edit(std::string graph, const AudioEdit& edit, const std::vector<Segment>& keep, double offset,
                      std::uint32_t position, double total) {
  return graph + ";" + audio_edit_graph(edit, keep, offset, position, total, "outa0", "outae");
}

// From this many pieces on, in time order, a stream is split rather than
// trimmed once per piece (PieceSource); a handful keeps its trims.
constexpr std::size_t kSplitFrom = 16;

// "<filter>=timestamps=<points>" with outputs "[<prefix>0]" … "[<prefix><n>]":
// the odd ones are the pieces, the even ones (before, between and after
// them) end in `sink`.
void split_stream(std::vector<std::string>& parts, const std::string& filter, const std::string& timestamps,
                  const std::string& prefix, std::string_view sink, std::size_t points) {
  std::string outputs;
  for (std::size_t k = 0; k <= points; ++k) outputs += fmt::format("[{}{}]", prefix, k);
  parts.push_back(fmt::format("{}=timestamps={}{}", filter, timestamps, outputs));
  for (std::size_t k = 0; k <= points; k += 2) parts.push_back(fmt::format("[{}{}]{}", prefix, k, sink));
}

}  // namespace

Result<double, TaskError> validate_segments(const media::MediaInfo& info, const std::vector<Segment>& keep) {
  if (!info.duration_s || !(*info.duration_s > 0)) return Err{error(TaskErrorKind::unknown_duration)};
  if (keep.empty()) return Err{error(TaskErrorKind::segments_empty)};
  const double duration = *info.duration_s;
  double total = -0.0;
  for (const auto& piece : keep) {
    if (!std::isfinite(piece.start) || !std::isfinite(piece.end) || piece.end > duration + kTimeSlack ||
        piece.start < -kTimeSlack) {
      return Err{error(TaskErrorKind::segments_out_of_range)};
    }
    if (piece.end - piece.start < 0.099999) return Err{error(TaskErrorKind::segments_too_short)};
    total += piece.end - piece.start;
  }
  return total;
}

Result<bool, TaskError> check_segments(const media::MediaInfo& info, const std::vector<Segment>& keep) {
  if (auto total = validate_segments(info, keep); !total) return Err{total.error()};
  if (!media::picture_stream(info) || audio_count(info) > 1) return false;
  return smart_cut_codec_class(info) != CodecClass::none;
}

std::optional<std::vector<SmartCutPlan>> collect_smart_plans(std::vector<std::optional<SmartCutPlan>> plans) {
  std::vector<SmartCutPlan> all;
  all.reserve(plans.size());
  for (auto& plan : plans) {
    if (!plan) return std::nullopt;
    all.push_back(std::move(*plan));
  }
  return all;
}

double start_offset(const media::MediaInfo& info) { return info.start_time_s.value_or(0.0); }

std::optional<std::uint32_t> kind_position(const media::MediaInfo& info, const media::StreamInfo* stream) {
  if (!stream) return std::nullopt;
  std::uint32_t position = 0;
  for (const auto& other : info.streams) {
    if (&other == stream) return position;
    if (other.kind == stream->kind) ++position;
  }
  return std::nullopt;
}

PieceSource piece_source(const std::vector<Segment>& keep, double offset) {
  if (keep.size() < kSplitFrom) return PieceSource::trims;
  // In time order to the microsecond the graph is written in.
  const auto micros = [&](double t) { return std::llround((t + offset) * 1e6); };
  for (std::size_t i = 1; i < keep.size(); ++i) {
    if (micros(keep[i].start) < micros(keep[i - 1].end)) return PieceSource::trims;
  }
  return PieceSource::split;
}

std::string segments_graph(const std::vector<Segment>& keep, double offset, const std::optional<PicturePart>& picture,
                           const std::vector<std::uint32_t>& audio_positions, std::string_view post_filter) {
  return segments_graph(keep, offset, picture, audio_positions, post_filter, piece_source(keep, offset));
}

std::string segments_graph(const std::vector<Segment>& keep, double offset, const std::optional<PicturePart>& picture,
                           const std::vector<std::uint32_t>& audio_positions, std::string_view post_filter,
                           PieceSource source) {
  std::vector<std::string> parts;
  std::string inputs;
  const std::string chain = picture && !picture->chain.empty() ? "," + picture->chain : std::string();
  const bool split = source == PieceSource::split;
  if (split) {
    std::vector<std::string> points;
    for (const auto& piece : keep) {
      points.push_back(format_arg_number(piece.start + offset));
      points.push_back(format_arg_number(piece.end + offset));
    }
    const std::string timestamps = fmt::format("{}", fmt::join(points, "|"));
    if (picture) {
      split_stream(parts, fmt::format("[0:v:{}]segment", picture->position), timestamps, "rv", "nullsink",
                   points.size());
    }
    for (std::size_t j = 0; j < audio_positions.size(); ++j) {
      split_stream(parts, fmt::format("[0:a:{}]asegment", audio_positions[j]), timestamps, fmt::format("ra{}_", j),
                   "anullsink", points.size());
    }
  }
  for (std::size_t i = 0; i < keep.size(); ++i) {
    const std::string s = format_arg_number(keep[i].start + offset);
    const std::string e = format_arg_number(keep[i].end + offset);
    if (picture) {
      const std::string from = split ? fmt::format("[rv{}]", 2 * i + 1)
                                     : fmt::format("[0:v:{}]trim=start={}:end={},", picture->position, s, e);
      parts.push_back(fmt::format("{}setpts=PTS-STARTPTS{}[v{}]", from, chain, i));
      inputs += fmt::format("[v{}]", i);
    }
    for (std::size_t j = 0; j < audio_positions.size(); ++j) {
      const std::string from = split ? fmt::format("[ra{}_{}]", j, 2 * i + 1)
                                     : fmt::format("[0:a:{}]atrim=start={}:end={},", audio_positions[j], s, e);
      parts.push_back(fmt::format("{}asetpts=PTS-STARTPTS[p{}_{}]", from, i, j));
      inputs += fmt::format("[p{}_{}]", i, j);
    }
  }
  std::string outputs;
  if (picture) outputs = post_filter.empty() ? "[outv]" : "[cv]";
  for (std::size_t j = 0; j < audio_positions.size(); ++j) outputs += fmt::format("[outa{}]", j);
  parts.push_back(fmt::format("{}concat=n={}:v={}:a={}{}", inputs, keep.size(), picture ? 1 : 0,
                              audio_positions.size(), outputs));
  if (picture && !post_filter.empty()) parts.push_back(fmt::format("[cv]{}[outv]", post_filter));
  return fmt::format("{}", fmt::join(parts, ";"));
}

std::vector<Range> moved_mute_ranges(const std::vector<Segment>& keep, const std::vector<MovedAudio>& moved) {
  std::vector<Range> ranges;
  double before = 0;
  for (const auto& kept : keep) {
    for (const auto& piece : moved) {
      const double c = later_of(piece.start, kept.start);
      const double e = earlier_of(piece.end, kept.end);
      if (e - c > kTimeSlack) ranges.push_back({c + before - kept.start, e + before - kept.start});
    }
    before += kept.end - kept.start;
  }
  for (const auto& piece : moved) {
    if (piece.end - piece.start > kTimeSlack) ranges.push_back({piece.at, piece.end + piece.at - piece.start});
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });

  std::vector<Range> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && merged.back().end + kTimeSlack >= range.start) {
      if (!std::isnan(range.end)) merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

std::string audio_edit_graph(const AudioEdit& edit, const std::vector<Segment>& keep, double offset,
                             std::uint32_t audio_position, double kept_total, std::string_view input_label,
                             std::string_view output_label) {
  std::string base = "volume=0";
  if (!edit.mute_original) {
    const auto ranges = moved_mute_ranges(keep, edit.moved);
    if (ranges.empty()) {
      base = "anull";
    } else {
      std::vector<TimePair> pairs;
      for (const auto& r : ranges) pairs.emplace_back(r.start, r.end);
      std::vector<std::string> terms;
      between_terms(pairs, terms);
      base = fmt::format("volume=volume=0:enable='{}'", fmt::join(terms, "+"));
    }
  }
  std::vector<std::string> parts{fmt::format("[{}]{}[eo]", input_label, base)};

  std::string mix_inputs = "[eo]";
  std::size_t playing = 0;
  for (const auto& piece : edit.moved) {
    if (!plays(piece, kept_total)) continue;
    parts.push_back(fmt::format("[0:a:{}]atrim=start={}:end={},asetpts=PTS-STARTPTS,adelay=delays={}:all=1[mv{}]",
                                audio_position, format_arg_number(piece.start + offset),
                                format_arg_number(piece.end + offset), delay_ms(piece.at), playing));
    mix_inputs += fmt::format("[mv{}]", playing);
    ++playing;
  }

  std::string gain;
  if (std::isfinite(edit.gain)) {
    const double g = std::clamp(edit.gain, 0.0, 4.0);
    if (std::abs(g - 1.0) > kTimeSlack) gain = fmt::format("volume={},", format_arg_number(g));
  }
  const std::string total = format_arg_number(kept_total);
  if (playing > 0) {
    parts.push_back(fmt::format("{}amix=inputs={}:duration=first:dropout_transition=0:normalize=0,{}atrim=end={}[{}]",
                                mix_inputs, playing + 1, gain, total, output_label));
  } else {
    parts.push_back(fmt::format("[eo]{}atrim=end={}[{}]", gain, total, output_label));
  }
  return fmt::format("{}", fmt::join(parts, ";"));
}

std::vector<std::string> timeline_input_args(const fs::path& input) { return {"-copyts", "-i", path_arg(input)}; }

Result<queue::JobSpec, TaskError> segments_job(const fs::path& input, const media::MediaInfo& info,
                                               const std::vector<Segment>& keep, AudioEditMode mode,
                                               const std::optional<AudioEdit>& edit,
                                               std::optional<VideoEncoder> encoder, const fs::path& output,
                                               const ffmpeg::ToolFacts& facts) {
  auto total = validate_segments(info, keep);
  if (!total) return Err{total.error()};
  const media::StreamInfo* video = media::picture_stream(info);
  const std::size_t sound_streams = audio_count(info);

  std::vector<std::uint32_t> sound;
  const bool edited = mode == AudioEditMode::mix && edit;
  if (mode != AudioEditMode::mute && sound_streams > 0) {
    if (edited) {
      sound.push_back(kind_position(info, media::preferred_audio_stream(info)).value_or(0));
    } else {
      for (std::uint32_t j = 0; j < sound_streams; ++j) sound.push_back(j);
    }
  } else if (!video) {
    return Err{error(TaskErrorKind::nothing_left)};
  }

  std::optional<PicturePart> picture;
  if (video) {
    picture = PicturePart{kind_position(info, video).value_or(0),
                          ffmpeg::video_filter_chain(text_view(video->video->color_transfer), std::nullopt,
                                                     std::nullopt)};
  }
  const double offset = start_offset(info);
  std::string graph = segments_graph(keep, offset, picture, sound, "");
  if (edited && !sound.empty()) graph = with_edit(std::move(graph), *edit, keep, offset, sound[0], *total);

  Args args = timeline_input_args(input);
  std::vector<queue::AuxFile> aux_files;
  append_filter_graph(args, aux_files, std::move(graph), facts);
  if (video) append_args(args, {"-map", "[outv]"});
  map_sound(args, edited && !sound.empty(), sound.size());

  if (video && encoder) {
    const media::VideoInfo& facts_of = *video->video;
    if (std::max(facts_of.width, facts_of.height) > kMaxEncodeSide) return Err{error(TaskErrorKind::frame_too_big)};
    const bool turned = facts_of.rotation == 90 || facts_of.rotation == 270;
    const std::uint64_t bit_rate = stream_encode_bitrate(info, *video, turned ? facts_of.height : facts_of.width,
                                                         turned ? facts_of.width : facts_of.height);
    append_args(args, ffmpeg::video_encoder_args(*encoder, bit_rate, facts));
  }
  if (video) {
    if (!sound.empty()) append_args(args, {"-c:a", "aac", "-b:a", fmt::format("{}k", 192)});
    append_args(args, ffmpeg::output_format_args(output, false));
  } else {
    append_args(args, ffmpeg::audio_output_args(output));
  }
  args.push_back(path_arg(output));
  return job_spec(*total, std::move(args), output, video != nullptr, std::move(aux_files));
}

Result<queue::JobSpec, TaskError> compress_cut_job(const fs::path& input, const media::MediaInfo& info,
                                                   const CompressPlan& plan,
                                                   const std::optional<std::vector<Segment>>& keep,
                                                   AudioEditMode mode, const std::optional<AudioEdit>& edit,
                                                   VideoEncoder encoder, const fs::path& output,
                                                   const ffmpeg::ToolFacts& facts) {
  const media::StreamInfo* video = media::picture_stream(info);
  if (!video) return Err{error(TaskErrorKind::no_video)};
  const std::uint32_t width = plan.resized ? plan.width : video->video->width;
  const std::uint32_t height = plan.resized ? plan.height : video->video->height;
  if (std::max(width, height) > kMaxEncodeSide) return Err{error(TaskErrorKind::frame_too_big)};
  const std::vector<Segment> pieces = keep.value_or(std::vector<Segment>{{0.0, info.duration_s.value_or(0.0)}});
  auto total = validate_segments(info, pieces);
  if (!total) return Err{total.error()};

  const media::StreamInfo* audio = nullptr;
  if (mode != AudioEditMode::mute && plan.has_audio) audio = media::preferred_audio_stream(info);
  std::vector<std::uint32_t> sound;
  if (audio) sound.push_back(kind_position(info, audio).value_or(0));
  const bool edited = mode == AudioEditMode::mix && edit && audio;

  std::optional<ffmpeg::FrameSize> size;
  if (plan.resized) size = ffmpeg::FrameSize{plan.width, plan.height};
  const PicturePart picture{
      kind_position(info, video).value_or(0),
      ffmpeg::video_filter_chain(text_view(video->video->color_transfer),
                                 plan.fps_reduced ? std::optional<double>(plan.fps) : std::nullopt, size)};
  const double offset = start_offset(info);
  std::string graph = segments_graph(pieces, offset, picture, sound, "");
  if (edited) graph = with_edit(std::move(graph), *edit, pieces, offset, sound[0], *total);

  Args args = timeline_input_args(input);
  std::vector<queue::AuxFile> aux_files;
  append_filter_graph(args, aux_files, std::move(graph), facts);
  append_args(args, {"-map", "[outv]"});
  map_sound(args, edited, sound.size());
  append_args(args, ffmpeg::video_encoder_args(encoder, plan.video_bitrate, facts, plan.rate_ceiling));
  if (audio) {
    append_args(args, {"-c:a", "aac", "-b:a", fmt::format("{}k", plan.audio_bitrate / 1000)});
    if (audio->audio && audio->audio->channels > 2) append_args(args, {"-ac", "2"});
  }
  append_args(args, ffmpeg::output_format_args(output, false));
  args.push_back(path_arg(output));
  return job_spec(*total, std::move(args), output, true, std::move(aux_files));
}

}  // namespace brova::tasks
