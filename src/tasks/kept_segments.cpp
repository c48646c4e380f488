#include "tasks/kept_segments.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ffmpeg/args.h"
#include "ffmpeg/sound_placing.h"
#include "tasks/filter_graph.h"
#include "tasks/job_args.h"
#include "tasks/picture_depth.h"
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
void split_stream(std::vector<std::string>& parts, const std::string& filter, const std::vector<std::string>& points,
                  const std::string& prefix, std::string_view sink) {
  std::string outputs;
  for (std::size_t k = 0; k <= points.size(); ++k) outputs += fmt::format("[{}{}]", prefix, k);
  parts.push_back(fmt::format("{}=timestamps={}{}", filter, fmt::join(points, "|"), outputs));
  for (std::size_t k = 0; k <= points.size(); k += 2) parts.push_back(fmt::format("[{}{}]{}", prefix, k, sink));
}

// The whole microseconds of a time written as `text`, as ffmpeg reads a
// trim's bound.
std::int64_t micros_of(const std::string& text) {
  const std::size_t point = text.find('.');
  std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  fraction.resize(6, '0');
  return std::stoll(text.substr(0, point) + fraction);
}

// Pieces in time order without overlaps, to the microsecond the graph is
// written in (touching ones pass).
bool in_time_order(const std::vector<Segment>& keep, double offset) {
  const auto micros = [&](double t) { return micros_of(format_arg_number(t + offset)); };
  for (std::size_t i = 1; i < keep.size(); ++i) {
    if (micros(keep[i].start) < micros(keep[i - 1].end)) return false;
  }
  return true;
}

// The sample at which a trim filter cuts a sound of `rate` for the time
// written as `text`: the text's whole microseconds rescaled to the rate, to
// the nearest sample (halves away from zero), as ffmpeg reads it.
std::int64_t trim_sample(const std::string& text, std::uint32_t rate) {
  return std::llround(static_cast<long double>(micros_of(text)) * rate / 1e6L);
}

// A piece's sound made exactly as long as the piece, in samples: silence
// where the sound ends early, and no sample over where its timestamps run a
// few samples long. The pieces then follow each other at their asked
// lengths, whatever the picture does at their ends.
std::string exact_length(const std::string& start, const std::string& end, std::uint32_t rate) {
  if (rate == 0) return {};
  const std::int64_t samples = trim_sample(end, rate) - trim_sample(start, rate);
  return fmt::format("apad=whole_len={0},atrim=end_sample={0},", samples);
}

// Half a microsecond before `micros`: a bound that a frame written to the
// microsecond falls on the right side of, whatever the rounding of its
// time base.
std::string just_before(std::int64_t micros) {
  return fmt::format("{:.7f}", (static_cast<double>(micros) - 0.5) / 1e6);
}

// `terms` added up, in halves within brackets where there are many:
// ffmpeg's expressions refuse a plain sum of a hundred terms or more.
std::string sum_of(std::span<const std::string> terms) {
  constexpr std::size_t kPlainSum = 16;
  if (terms.size() <= kPlainSum) return fmt::format("{}", fmt::join(terms, "+"));
  const std::size_t half = terms.size() / 2;
  return fmt::format("({})+({})", sum_of(terms.first(half)), sum_of(terms.subspan(half)));
}

// The picture of pieces in time order in one pass: the frames each piece
// holds, each moved back by the piece's start less the kept time before it,
// so that every piece starts exactly where the ones before it add up to, its
// first frame at its own distance from its start. Joined one after another
// instead, each piece would run to the end of its last frame (up to a frame
// more than asked) and the next one start after the distance its first
// frame keeps, at every seam.
std::string selected_picture(const std::vector<Segment>& keep, double offset, const PicturePart& picture,
                             const std::string& chain) {
  std::vector<std::string> held;
  std::vector<std::string> moved;
  std::int64_t previous_end = 0;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    const std::int64_t start = micros_of(format_arg_number(keep[i].start + offset));
    const std::int64_t end = micros_of(format_arg_number(keep[i].end + offset));
    held.push_back(fmt::format("gte(t,{})*lt(t,{})", just_before(start), just_before(end)));
    if (i == 0) {
      moved.push_back(format_arg_number(static_cast<double>(start) / 1e6));
    } else if (start > previous_end) {
      const double gap = static_cast<double>(start - previous_end) / 1e6;
      moved.push_back(fmt::format("gte(T,{})*{}", just_before(start), format_arg_number(gap)));
    }
    previous_end = end;
  }
  // Ended with the last piece: past it select drops frames but passes on the
  // source's end, up to which a lowered frame rate would repeat the last frame.
  return fmt::format("[0:v:{}]{}trim=end={},select='{}',setpts='PTS-({})/TB'{}", picture.position, picture.head,
                     just_before(previous_end), sum_of(held), sum_of(moved), chain);
}

// The sample of `sound` at the file's start, the time 0 of its pieces.
std::int64_t file_start_sample(const SoundPart& sound, double offset) {
  return trim_sample(format_arg_number(offset), sound.sample_rate);
}

// The last sample that a piece of `sound` reaches.
std::int64_t last_piece_sample(const std::vector<Segment>& keep, double offset, const SoundPart& sound) {
  std::int64_t last = file_start_sample(sound, offset);
  for (const auto& piece : keep) {
    last = std::max(last, trim_sample(format_arg_number(piece.end + offset), sound.sample_rate));
  }
  return last;
}

// A sound stream laid on its timestamps once, from the file's start, for
// every piece to be cut from. Placed piece by piece instead, each would take
// its place from the packet it starts in, and a recorder's jittered stamps
// would put the pieces a few ms off one another at every seam.
std::string placed_sound(const SoundPart& sound, double offset) {
  return fmt::format("[0:a:{}]{},", sound.position, ffmpeg::sound_by_time(file_start_sample(sound, offset)));
}

// The placed sound for the trims, one copy a piece ([sa<j>_<i>]), with
// silence after its end up to the last piece's, so that a piece the sound
// does not reach is kept as silence too.
void placed_for_trims(std::vector<std::string>& parts, const std::vector<Segment>& keep, double offset,
                      const SoundPart& sound, std::size_t j) {
  std::string copies;
  for (std::size_t i = 0; i < keep.size(); ++i) copies += fmt::format("[sa{}_{}]", j, i);
  const std::int64_t length = last_piece_sample(keep, offset, sound) - file_start_sample(sound, offset);
  parts.push_back(
      fmt::format("{}apad=whole_len={},asplit={}{}", placed_sound(sound, offset), length, keep.size(), copies));
}

// The sound splitter cuts where its count of samples reaches a point, and
// counts from the first sample it gets, where the trims read each frame's
// timestamp. So the placed sound is numbered by its samples from the file's
// start, padded with silence as for the trims, and split at the samples its
// trims would cut at, written as times of that count.
void split_sound(std::vector<std::string>& parts, const std::vector<Segment>& keep, double offset,
                 const SoundPart& sound, std::size_t j) {
  const std::int64_t shift = file_start_sample(sound, offset);
  std::vector<std::string> points;
  for (const auto& piece : keep) {
    for (const double bound : {piece.start, piece.end}) {
      const std::int64_t sample = trim_sample(format_arg_number(bound + offset), sound.sample_rate) - shift;
      points.push_back(format_arg_number(static_cast<double>(sample) / sound.sample_rate));
    }
  }
  const std::string filter = fmt::format("{}asetpts=N/SR/TB,apad=whole_len={},asegment", placed_sound(sound, offset),
                                         last_piece_sample(keep, offset, sound) - shift);
  split_stream(parts, filter, points, fmt::format("ra{}_", j), "anullsink");
}

// The sound stream at `position` among the audio streams, if any.
const media::StreamInfo* audio_at(const media::MediaInfo& info, std::uint32_t position) {
  for (const auto& stream : info.streams) {
    if (stream.kind != media::StreamKind::audio) continue;
    if (position == 0) return &stream;
    --position;
  }
  return nullptr;
}

// A stream that comes out of a filter graph carries no tags of its own:
// the source stream's language and title are written on the output stream
// `output` ("v:0", "a:1").
void keep_stream_tags(Args& args, const media::StreamInfo* source, const std::string& output) {
  if (!source) return;
  for (const auto& [key, value] : {std::pair{"language", &source->language}, std::pair{"title", &source->title}}) {
    if (value->has_value()) append_args(args, {fmt::format("-metadata:s:{}", output), fmt::format("{}={}", key, **value)});
  }
}

// The sound streams kept pieces keep, by their position among the file's
// sound streams: the edited one alone, else every one.
std::vector<std::uint32_t> kept_sound_positions(const media::MediaInfo& info, bool edited) {
  if (edited) {
    const media::StreamInfo* preferred = media::preferred_audio_stream(info);
    if (!preferred) return {};
    return {kind_position(info, preferred).value_or(0)};
  }
  std::vector<std::uint32_t> all(media::audio_stream_count(info));
  std::iota(all.begin(), all.end(), 0U);
  return all;
}

// The tags of the joined picture and of each joined sound (one per position).
void keep_tags(Args& args, const media::MediaInfo& info, const media::StreamInfo* video,
               const std::vector<std::uint32_t>& sound) {
  if (video) keep_stream_tags(args, video, "v:0");
  for (std::size_t j = 0; j < sound.size(); ++j) keep_stream_tags(args, audio_at(info, sound[j]), fmt::format("a:{}", j));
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

void order_segments(std::vector<Segment>& keep) {
  const bool forward = std::all_of(keep.begin(), keep.end(), [](const Segment& piece) {
    return std::isfinite(piece.start) && std::isfinite(piece.end) && piece.end > piece.start;
  });
  if (!forward) return;
  std::stable_sort(keep.begin(), keep.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
  std::vector<Segment> joined;
  for (const auto& piece : keep) {
    if (!joined.empty() && piece.start < joined.back().end) {
      joined.back().end = std::max(joined.back().end, piece.end);
    } else {
      joined.push_back(piece);
    }
  }
  keep = std::move(joined);
}

void order_request_segments(TaskRequest& request) {
  if (auto* segments = std::get_if<TrimSegmentsRequest>(&request)) order_segments(segments->keep);
  if (auto* cut = std::get_if<CompressCutRequest>(&request); cut && cut->keep) order_segments(*cut->keep);
}

Result<bool, TaskError> check_segments(const media::MediaInfo& info, const std::vector<Segment>& keep) {
  if (auto total = validate_segments(info, keep); !total) return Err{total.error()};
  if (!media::picture_stream(info) || media::audio_stream_count(info) > 1) return false;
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

std::vector<SoundPart> sound_parts(const media::MediaInfo& info, const std::vector<std::uint32_t>& positions) {
  std::vector<SoundPart> parts;
  for (const auto position : positions) {
    const auto* stream = audio_at(info, position);
    parts.push_back({position, stream && stream->audio ? stream->audio->sample_rate : 0});
  }
  return parts;
}

PieceSource piece_source(const std::vector<Segment>& keep, double offset, const std::vector<SoundPart>& sounds) {
  if (keep.size() < kSplitFrom) return PieceSource::trims;
  if (std::any_of(sounds.begin(), sounds.end(), [](const SoundPart& s) { return s.sample_rate == 0; })) {
    return PieceSource::trims;
  }
  return in_time_order(keep, offset) ? PieceSource::split : PieceSource::trims;
}

std::string segments_graph(const std::vector<Segment>& keep, double offset, const std::optional<PicturePart>& picture,
                           const std::vector<SoundPart>& sounds, std::string_view post_filter) {
  return segments_graph(keep, offset, picture, sounds, post_filter, piece_source(keep, offset, sounds));
}

std::string segments_graph(const std::vector<Segment>& keep, double offset, const std::optional<PicturePart>& picture,
                           const std::vector<SoundPart>& sounds, std::string_view post_filter, PieceSource source) {
  std::vector<std::string> parts;
  std::string inputs;
  std::string chain = picture && !picture->chain.empty() ? "," + picture->chain : std::string();
  // Pieces out of order or overlapping are joined one after another.
  const bool selected = picture && in_time_order(keep, offset);
  if (selected) {
    if (!post_filter.empty()) chain += fmt::format(",{}", post_filter);
    parts.push_back(selected_picture(keep, offset, *picture, chain) + "[outv]");
  }
  const bool split = source == PieceSource::split;
  for (std::size_t j = 0; j < sounds.size(); ++j) {
    if (split) {
      split_sound(parts, keep, offset, sounds[j], j);
    } else if (sounds[j].sample_rate != 0) {
      placed_for_trims(parts, keep, offset, sounds[j], j);
    }
  }
  const bool joined_picture = picture && !selected;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    const std::string s = format_arg_number(keep[i].start + offset);
    const std::string e = format_arg_number(keep[i].end + offset);
    if (joined_picture) {
      // From the piece's start, not its first frame: a first frame that
      // comes after the start keeps its distance, and the sound (cut from the
      // start) its step with the picture.
      parts.push_back(fmt::format("[0:v:{}]{}trim=start={}:end={},setpts=PTS-{}/TB{}[v{}]", picture->position,
                                  picture->head, s, e, s, chain, i));
      inputs += fmt::format("[v{}]", i);
    }
    for (std::size_t j = 0; j < sounds.size(); ++j) {
      std::string from;
      if (split) {
        from = fmt::format("[ra{}_{}]", j, 2 * i + 1);
      } else if (sounds[j].sample_rate != 0) {
        from = fmt::format("[sa{}_{}]atrim=start={}:end={},", j, i, s, e);
      } else {
        from = fmt::format("[0:a:{}]atrim=start={}:end={},", sounds[j].position, s, e);
      }
      parts.push_back(
          fmt::format("{}{}asetpts=PTS-STARTPTS[p{}_{}]", from, exact_length(s, e, sounds[j].sample_rate), i, j));
      inputs += fmt::format("[p{}_{}]", i, j);
    }
  }
  if (!inputs.empty()) {
    std::string outputs;
    if (joined_picture) outputs = post_filter.empty() ? "[outv]" : "[cv]";
    for (std::size_t j = 0; j < sounds.size(); ++j) outputs += fmt::format("[outa{}]", j);
    parts.push_back(fmt::format("{}concat=n={}:v={}:a={}{}", inputs, keep.size(), joined_picture ? 1 : 0,
                                sounds.size(), outputs));
    if (joined_picture && !post_filter.empty()) parts.push_back(fmt::format("[cv]{}[outv]", post_filter));
  }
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
  const bool edited = mode == AudioEditMode::mix && edit;
  std::vector<std::uint32_t> sound;
  if (mode != AudioEditMode::mute) sound = kept_sound_positions(info, edited);
  if (sound.empty() && !video) return Err{error(TaskErrorKind::nothing_left)};

  std::optional<PicturePart> picture;
  const ffmpeg::PictureDepth depth =
      video && encoder ? kept_picture_depth(*video, *encoder, facts, output) : ffmpeg::PictureDepth::eight;
  if (video) {
    picture = PicturePart{kind_position(info, video).value_or(0),
                          ffmpeg::video_filter_chain(text_view(video->video->color_transfer), std::nullopt,
                                                     std::nullopt, depth),
                          fine_picture_times(info)};
  }
  const double offset = start_offset(info);
  std::string graph = segments_graph(keep, offset, picture, sound_parts(info, sound), "");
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
                                                         turned ? facts_of.width : facts_of.height, depth);
    append_args(args, joined_frame_times_args(info));
    append_args(args, ffmpeg::video_encoder_args(*encoder, bit_rate, facts, false, depth));
  }
  if (video) {
    if (!sound.empty()) append_args(args, {"-c:a", "aac", "-b:a", fmt::format("{}k", 192)});
    append_args(args, ffmpeg::output_format_args(output, depth));
  } else {
    append_args(args, ffmpeg::audio_output_args(output));
  }
  keep_tags(args, info, video, sound);
  args.push_back(path_arg(output));
  queue::JobSpec job = job_spec(*total, std::move(args), output, video != nullptr, std::move(aux_files));
  job.lowers_picture_depth = video && lowers_depth(*video, depth);
  return job;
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

  std::vector<std::uint32_t> sound;
  if (mode != AudioEditMode::mute && plan.has_audio) sound = kept_sound_positions(info, mode == AudioEditMode::mix && edit);
  const bool edited = mode == AudioEditMode::mix && edit && !sound.empty();

  std::optional<ffmpeg::FrameSize> size;
  if (plan.resized) size = ffmpeg::FrameSize{plan.width, plan.height};
  const PicturePart picture{
      kind_position(info, video).value_or(0),
      ffmpeg::video_filter_chain(text_view(video->video->color_transfer),
                                 rate_reduction(*video->video, plan), size),
      fine_picture_times(info)};
  const double offset = start_offset(info);
  std::string graph = segments_graph(pieces, offset, picture, sound_parts(info, sound), "");
  if (edited) graph = with_edit(std::move(graph), *edit, pieces, offset, sound[0], *total);

  Args args = timeline_input_args(input);
  std::vector<queue::AuxFile> aux_files;
  append_filter_graph(args, aux_files, std::move(graph), facts);
  append_args(args, {"-map", "[outv]"});
  map_sound(args, edited, sound.size());
  append_args(args, joined_frame_times_args(info));
  append_args(args, ffmpeg::video_encoder_args(encoder, plan.video_bitrate, facts, plan.rate_ceiling));
  std::vector<const media::StreamInfo*> tracks;
  for (const std::uint32_t position : sound) tracks.push_back(audio_at(info, position));
  append_args(args, compressed_sound_args(plan, tracks));
  append_args(args, ffmpeg::output_format_args(output, false));
  keep_tags(args, info, video, sound);
  args.push_back(path_arg(output));
  // A size to meet is met in 8 bits, as the plan's rates foresee.
  queue::JobSpec job = job_spec(*total, std::move(args), output, true, std::move(aux_files));
  job.lowers_picture_depth = lowers_depth(*video, ffmpeg::PictureDepth::eight);
  return job;
}

}  // namespace brova::tasks
