#include "tasks/sound_edits.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ffmpeg/args.h"
#include "ffmpeg/sound_placing.h"
#include "tasks/audio_stream.h"
#include "tasks/copied_picture.h"
#include "tasks/job_args.h"
#include "tasks/trim_jobs.h"

namespace brova::tasks {
namespace {

using ffmpeg::format_arg_number;

// Start and read positions: never before 0; unusable values count as 0.
double sanitized_time(double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; }
// Gains: never below 0 nor above +60 dB (a larger one overflows the mix's
// samples, which the encoder then refuses); unusable values leave the level
// as it is.
constexpr double kMaxGain = 1000;
double sanitized_volume(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, kMaxGain) : 1.0; }

std::string stream_ref(std::size_t input, std::uint32_t index) { return fmt::format("{}:{}", input, index); }

bool is_hevc(const media::StreamInfo& video) { return video.codec == "hevc"; }
bool is_gif(const media::StreamInfo* video) { return video && video->codec == "gif"; }

// The picture every job here copies: refused when there is none or it is a GIF.
Result<const media::StreamInfo*, TaskError> copyable_picture(const media::MediaInfo& info) {
  const auto* video = media::picture_stream(info);
  if (!video) return Err{task_error(TaskErrorKind::no_video)};
  if (is_gif(video)) return Err{task_error(TaskErrorKind::cannot_remux)};
  return video;
}

// How far the picture starts after the file's time line (a sound before
// it); none when it does not.
std::optional<double> picture_lead(const media::MediaInfo& info, const media::StreamInfo& video) {
  const auto start = media::start_in_file(info, video);
  if (!start || !(*start > 0)) return std::nullopt;
  return start;
}

// Whether the file's own sound leads its picture only by its encoder's
// start-up (AAC's priming, Opus's pre-skip: within one of its frames), which
// a player never lets be heard: the sound's content starts with the picture.
bool lead_is_priming(const media::MediaInfo& info, double lead) {
  constexpr double kTimeUnits = 0.001;  // containers that count milliseconds round a start
  const auto* sound = media::preferred_audio_stream(info);
  return sound && lead <= sound_packet_seconds(*sound) + kTimeUnits;
}

// ffmpeg starts a transport stream's time line at the first stream it reads
// when the input has no offset of its own. Without the file's own sound the
// picture would move to 0 while the new sound keeps the file's start. The
// smallest offset ffmpeg counts (1 us) turns that off and moves nothing.
constexpr std::string_view kKeepFileStart = "0.000001";

// How much of a track is played: where reading starts and stops in its file.
struct TrackSpan {
  double start = 0;  // on the output's time line
  double from = 0;   // in the track's file
  double length = 0;
  bool known = false;  // `length` is known
};

TrackSpan track_span(const MixInput& input) {
  TrackSpan span;
  span.start = sanitized_time(input.track.start);
  span.from = sanitized_time(input.track.from);
  const auto& to = input.track.to;
  const bool to_usable = to && std::isfinite(*to) && *to > span.from;
  double length = 0;
  if (to_usable) length = *to - span.from;
  else if (input.info.duration_s) length = *input.info.duration_s - span.from;
  span.length = length > 0 ? length : 0;  // NaN too
  span.known = to_usable || input.info.duration_s.has_value();
  return span;
}

// Whether a file's sound runs on after its picture ends. ffmpeg stops
// reading a file's sound for the mix where the copied picture of the same
// reading ends, so such a sound is read from a reading of its own.
bool sound_outlasts_picture(const media::StreamInfo* video, const media::StreamInfo* sound) {
  constexpr double kFrameOrSo = 0.1;
  return video && sound && video->duration_s && sound->duration_s &&
         *sound->duration_s > *video->duration_s + kFrameOrSo;
}

}  // namespace

JobResult mute_args(const std::filesystem::path& input, const media::MediaInfo& info,
                    const std::filesystem::path& output, const std::optional<PictureEncode>& encode) {
  auto video = copyable_picture(info);
  if (!video) return Err{video.error()};
  std::vector<std::string> args = picture_copy_input_args(info, output);
  append_args(args, {"-i", path_arg(input), "-map", stream_ref(0, (*video)->index)});
  append_args(args, picture_codec_args(info, **video, encode));
  args.push_back("-an");
  append_args(args, ffmpeg::output_format_args(output, is_hevc(**video) && !encode));
  args.push_back(path_arg(output));
  return job_spec(info.duration_s, std::move(args), output, encode.has_value());
}

JobResult replace_audio_args(const std::filesystem::path& input, const media::MediaInfo& info,
                             const std::filesystem::path& audio, const media::MediaInfo& audio_info,
                             std::optional<std::uint32_t> track, const std::filesystem::path& output,
                             const std::optional<PictureEncode>& encode) {
  auto video = copyable_picture(info);
  if (!video) return Err{video.error()};
  auto sound = pick_audio_stream(audio_info, track);
  if (!sound) return Err{sound.error()};
  const auto& chosen = **sound;

  // The new sound starts where the file's does: before the picture where
  // the old sound truly led it, with the picture where the old one led only
  // by its encoder's start-up.
  std::vector<std::string> args = picture_copy_input_args(info, output);
  const auto lead = picture_lead(info, **video);
  if (lead) append_args(args, {"-itsoffset", std::string(kKeepFileStart)});
  append_args(args, {"-i", path_arg(input)});
  if (lead && lead_is_priming(info, *lead)) append_args(args, {"-itsoffset", format_arg_number(*lead)});
  append_args(args, {"-i", path_arg(audio), "-map", stream_ref(0, (*video)->index), "-map",
                     stream_ref(1, chosen.index)});
  append_args(args, picture_codec_args(info, **video, encode));
  std::optional<std::uint32_t> channels;
  if (chosen.audio) channels = chosen.audio->channels;
  append_args(args, ffmpeg::keep_audio_args(text_view(chosen.codec), channels, output));
  if (info.duration_s && *info.duration_s > 0) {
    const bool encoded = !ffmpeg::audio_fits_container(text_view(chosen.codec), output);
    const double delay = encoded ? ffmpeg::encoded_sound_delay(output) : 0.0;
    args.push_back("-t");
    args.push_back(format_arg_number(*info.duration_s + delay));
  } else {
    args.push_back("-shortest");
  }
  append_args(args, ffmpeg::output_format_args(output, is_hevc(**video) && !encode));
  args.push_back(path_arg(output));
  return job_spec(info.duration_s, std::move(args), output, encode.has_value());
}

JobResult add_music_args(const std::filesystem::path& input, const media::MediaInfo& info,
                         std::span<const MixInput> tracks, double original_volume,
                         std::span<const TimePair> original_cuts, const std::filesystem::path& output,
                         const std::optional<PictureEncode>& encode) {
  const auto* video = media::picture_stream(info);
  if (is_gif(video)) return Err{task_error(TaskErrorKind::cannot_remux)};
  if (tracks.empty()) return Err{task_error(TaskErrorKind::no_audio)};
  if (!info.duration_s || !std::isfinite(*info.duration_s) || !(*info.duration_s > 0))
    return Err{task_error(TaskErrorKind::unknown_duration)};

  // A sound-only result is as long as its longest track.
  double total = *info.duration_s;
  if (!video) {
    for (const auto& input_track : tracks) {
      const auto span = track_span(input_track);
      if (span.known) total = std::max(total, span.start + span.length);
    }
  }
  const double fade = std::min(total * 0.25, 3.0);
  const auto* original = media::preferred_audio_stream(info);

  // The mix's last filter; a sound beside a picture is encoded for its container.
  std::string mixed = "[a]";
  if (auto filter = ffmpeg::encoded_sound_filter(output); filter && video) mixed = "," + *filter + mixed;

  std::vector<std::string> parts;
  std::string mix_inputs;
  for (std::size_t j = 0; j < tracks.size(); ++j) {
    auto sound = pick_audio_stream(tracks[j].info, std::nullopt);
    if (!sound) return Err{sound.error()};
    const auto span = track_span(tracks[j]);
    if (!(span.start < total)) return Err{task_error(TaskErrorKind::invalid_range)};
    const double room = total - span.start;
    const double played = span.known ? std::min(span.length, room) : room;

    std::string part = fmt::format("[{}]atrim={}:{},asetpts=PTS-STARTPTS,volume={}", stream_ref(j + 1, (*sound)->index),
                                   format_arg_number(span.from), format_arg_number(span.from + played),
                                   format_arg_number(sanitized_volume(tracks[j].track.volume)));
    if (!(span.known && span.length <= room + 0.001))
      part += fmt::format(",afade=t=out:st={}:d={}", format_arg_number(std::max(played - fade, 0.0)),
                          format_arg_number(fade));
    if (span.start > 0) part += fmt::format(",adelay={}:all=1", format_arg_number(span.start * 1000));
    if (tracks.size() == 1 && !original) {
      part += mixed;
    } else {
      const auto label = fmt::format("[m{}]", j);
      part += label;
      mix_inputs += label;
    }
    parts.push_back(std::move(part));
  }

  // The input number the original sound is read from. A picture encoded
  // anew is read far ahead of the mix (the encoder holds its frames back),
  // and ffmpeg then drops what the mix's first input still holds after
  // another input ends: the sound is read as the mix asks for it.
  const bool own_reading = sound_outlasts_picture(video, original) || (video && encode);
  const std::size_t original_input = own_reading ? tracks.size() + 1 : 0;
  if (original) {
    // The mix starts where its first input does, so an original sound that
    // starts after the file's time line would carry every track late by as
    // much: it is laid from 0 (silence before its first sample), as a track's
    // start counts.
    std::vector<std::string> filters{ffmpeg::sound_by_time(0)};
    if (const double volume = sanitized_volume(original_volume); volume != 1)
      filters.push_back("volume=" + format_arg_number(volume));
    append_args(filters, mute_ranges_filter(original_cuts));
    parts.push_back(fmt::format("[{}]{}[o]", stream_ref(original_input, original->index), fmt::join(filters, ",")));
    // The mix lasts as long as its longest input, which never passes the
    // output's end (each track is cut there). Ending with the original instead
    // drops the original's last frames still waiting for a track's samples.
    parts.push_back(fmt::format("[o]{}amix=inputs={}:duration=longest:normalize=0{}", mix_inputs, tracks.size() + 1,
                                mixed));
  } else if (tracks.size() >= 2) {
    parts.push_back(fmt::format("{}amix=inputs={}:duration=longest:normalize=0{}", mix_inputs, tracks.size(), mixed));
  }

  std::vector<std::string> args = picture_copy_input_args(info, output);
  append_args(args, {"-i", path_arg(input)});
  for (const auto& input_track : tracks) {
    args.push_back("-i");
    args.push_back(path_arg(input_track.track.path));
  }
  if (own_reading) append_args(args, {"-i", path_arg(input)});
  args.push_back("-filter_complex");
  args.push_back(fmt::format("{}", fmt::join(parts, ";")));
  if (!video) {
    append_args(args, {"-map", "[a]"});
    append_args(args, ffmpeg::audio_output_args(output));
  } else {
    append_args(args, {"-map", stream_ref(0, video->index), "-map", "[a]"});
    append_args(args, picture_codec_args(info, *video, encode));
    append_args(args, ffmpeg::encode_audio_args(output));
    append_args(args, ffmpeg::output_format_args(output, is_hevc(*video) && !encode));
  }
  args.push_back(path_arg(output));
  return job_spec(total, std::move(args), output, video && encode.has_value());
}

std::vector<std::string> mute_ranges_filter(std::span<const TimePair> cuts) {
  std::vector<std::string> filters;
  for (const auto& [a, b] : cuts) {
    if (!std::isfinite(a) || !std::isfinite(b) || !(a < b)) continue;
    filters.push_back(fmt::format("volume=0:enable='between(t,{},{})'", format_arg_number(std::max(a, 0.0)),
                                  format_arg_number(b)));
  }
  return filters;
}

void between_terms(std::span<const TimePair> ranges, std::vector<std::string>& terms) {
  for (const auto& [start, end] : ranges)
    terms.push_back(fmt::format("between(t,{},{})", format_arg_number(start), format_arg_number(end)));
}

}  // namespace brova::tasks
