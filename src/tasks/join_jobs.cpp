#include "tasks/join_jobs.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "ffmpeg/sound_placing.h"
#include "tasks/copied_picture.h"
#include "tasks/job_args.h"
#include "tasks/job_context.h"
#include "tasks/picture_depth.h"
#include "tasks/smart_plan.h"
#include "tasks/trim_jobs.h"
#include "tasks/video_bitrate.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;
using media::MediaInfo;
using media::StreamInfo;
using Differences = std::vector<std::pair<std::uint32_t, JoinDifference>>;

bool any_picture(const std::vector<const MediaInfo*>& infos) {
  return std::any_of(infos.begin(), infos.end(), [](const MediaInfo* info) { return media::picture_stream(*info); });
}

std::vector<const MediaInfo*> infos_of(const std::vector<MediaInfo>& analyses) {
  std::vector<const MediaInfo*> infos;
  for (const auto& info : analyses) infos.push_back(&info);
  return infos;
}

std::vector<const MediaInfo*> infos_of(const std::vector<JoinInput>& inputs) {
  std::vector<const MediaInfo*> infos;
  for (const auto& input : inputs) infos.push_back(input.info);
  return infos;
}

// No difference when either rate is variable or neither is known.
bool fps_differs(const media::VideoInfo& first, const media::VideoInfo& other) {
  if (first.variable_fps || other.variable_fps) return false;
  if (!first.fps && !other.fps) return false;
  if (!first.fps || !other.fps) return true;
  return std::abs(*first.fps - *other.fps) / *first.fps > 0.01;
}

void compare_pictures(const StreamInfo& first, const StreamInfo& other, std::vector<JoinDifference>& out) {
  const media::VideoInfo& a = *first.video;
  const media::VideoInfo& b = *other.video;
  if (first.codec != other.codec) out.push_back(JoinDifference::video_codec);
  if (first.profile != other.profile) out.push_back(JoinDifference::video_profile);
  if (a.width != b.width || a.height != b.height) out.push_back(JoinDifference::resolution);
  if (a.rotation != b.rotation) out.push_back(JoinDifference::rotation);
  if (a.pix_fmt != b.pix_fmt) out.push_back(JoinDifference::pixel_format);
  if (fps_differs(a, b)) out.push_back(JoinDifference::fps);
  if (a.time_base != b.time_base) out.push_back(JoinDifference::time_base);
  if (a.sample_aspect_ratio.value_or("1:1") != b.sample_aspect_ratio.value_or("1:1")) {
    out.push_back(JoinDifference::sample_aspect_ratio);
  }
}

void compare_sound(const StreamInfo* first, const StreamInfo* other, std::vector<JoinDifference>& out) {
  if ((first == nullptr) != (other == nullptr)) out.push_back(JoinDifference::audio_presence);
  if (first && other && first->codec != other->codec) out.push_back(JoinDifference::audio_codec);
  const media::AudioInfo* a = first && first->audio ? &*first->audio : nullptr;
  const media::AudioInfo* b = other && other->audio ? &*other->audio : nullptr;
  if (!a && !b) return;
  const bool one_sided = !a || !b;
  if (one_sided || a->sample_rate != b->sample_rate) out.push_back(JoinDifference::audio_sample_rate);
  if (one_sided || a->channels != b->channels) out.push_back(JoinDifference::audio_channels);
  if (one_sided || a->sample_fmt != b->sample_fmt) out.push_back(JoinDifference::audio_sample_format);
}

// A stream that holds more pictures than its length shows: an MP4 cut
// without re-encoding keeps the pictures from the key frame before its cut
// and hides them by its edit list. A copy join shows a later file's hidden
// pictures (only the first file's edit list survives), so such a file must be
// re-encoded. The picture's own length counts, not the file's: a sound that
// outlasts the picture would hide the extra pictures. A variable rate or a
// missing count or length says nothing.
bool hides_frames(const StreamInfo& picture) {
  const media::VideoInfo& video = *picture.video;
  if (video.variable_fps || !video.frames || !video.fps || !picture.duration_s) return false;
  const double shown = *picture.duration_s * *video.fps;
  return static_cast<double>(*video.frames) > shown * 1.005 + 1;
}

Result<Differences, TaskError> compare_infos(const std::vector<const MediaInfo*>& infos) {
  if (infos.size() < 2) return Err{task_error(TaskErrorKind::too_few)};
  const StreamInfo* first = media::picture_stream(*infos[0]);
  if (!first) return Err{task_error(TaskErrorKind::no_video)};
  const StreamInfo* first_sound = media::preferred_audio_stream(*infos[0]);
  Differences differences;
  // A copied picture shown at its decoding times: every later file's comes
  // early or late by its reorder delay against its sound.
  if (!copy_keeps_picture_order(*infos[0])) differences.emplace_back(0, JoinDifference::picture_order);
  for (std::uint32_t e = 1; e < infos.size(); ++e) {
    const StreamInfo* picture = media::picture_stream(*infos[e]);
    if (!picture) return Err{task_error(TaskErrorKind::no_video)};
    std::vector<JoinDifference> found;
    compare_pictures(*first, *picture, found);
    compare_sound(first_sound, media::preferred_audio_stream(*infos[e]), found);
    if (hides_frames(*picture)) found.push_back(JoinDifference::hidden_frames);
    if (!copy_keeps_picture_order(*infos[e])) found.push_back(JoinDifference::picture_order);
    for (auto difference : found) differences.emplace_back(e, difference);
  }
  return differences;
}

Result<bool, TaskError> copy_possible(const std::vector<const MediaInfo*>& infos) {
  if (!any_picture(infos)) return true;
  auto differences = compare_infos(infos);
  if (!differences) return Err{differences.error()};
  return differences->empty() && media::picture_stream(*infos[0])->codec != "gif";
}

// The sum of the inputs' lengths, when every one is known.
std::optional<double> total_duration(const std::vector<JoinInput>& inputs) {
  double total = -0.0;
  for (const auto& input : inputs) {
    if (!input.info->duration_s) return std::nullopt;
    total += *input.info->duration_s;
  }
  return total;
}

// The sample rate and layout every joined sound is converted to.
struct SoundFormat {
  std::uint32_t rate = 0;
  std::string_view layout;
};

SoundFormat sound_format_of(const media::AudioInfo& audio) {
  return {audio.sample_rate, audio.channels == 1 ? "mono" : "stereo"};
}

std::string aformat_part(std::size_t position, const StreamInfo& stream, const SoundFormat& format,
                         std::string_view then, const std::string& label) {
  return fmt::format("[{}:{}]aformat=sample_fmts=fltp:sample_rates={}:channel_layouts={}{}[{}]", position,
                     stream.index, format.rate, format.layout, then, label);
}

// How far the frame-rate filter moves a file's pictures: it lays them on a
// grid of 1/fps counted from the file's start (which is its earliest
// stream's), so a picture that starts between two grid points moves to the
// nearer one, up to half a frame. Nothing when a start is unknown.
double picture_grid_shift(const MediaInfo& info, const StreamInfo& picture, double fps) {
  const auto start = media::start_in_file(info, picture);
  if (!start || !(fps > 0)) return 0;
  return std::round(*start * fps) / fps - *start;
}

// The filters that move a file's sound by `shift` seconds, as its pictures
// moved, keeping the stream's first time: later by leading silence, earlier
// by leaving out its first samples.
std::string sound_shift_filters(double shift, std::uint32_t rate) {
  const auto samples = static_cast<long long>(std::llround(std::abs(shift) * rate));
  if (samples == 0) return {};
  if (shift > 0) return fmt::format(",adelay=delays={}S:all=1", samples);
  return fmt::format(",atrim=start_sample={0},asetpts=PTS-{0}/SR/TB", samples);
}

// How many sound tracks the joined file has: as many as the file with the
// most. A file with fewer gives silence to the tracks it lacks, so no track
// is dropped and every track runs the whole length.
std::size_t joined_track_count(const std::vector<const MediaInfo*>& infos) {
  std::size_t most = 0;
  for (const MediaInfo* info : infos) most = std::max(most, media::audio_stream_count(*info));
  return most;
}

// The `track`-th sound stream of a file (in stream order), or none.
const StreamInfo* sound_track(const MediaInfo& info, std::size_t track) {
  const auto tracks = audio_streams(info.streams);
  return track < tracks.size() ? tracks[track] : nullptr;
}

// The first file's stream of each joined track, whose tags the track keeps.
void joined_track_tags(Args& args, const std::vector<const MediaInfo*>& infos, std::size_t tracks) {
  for (std::size_t k = 0; k < tracks; ++k) {
    for (const MediaInfo* info : infos) {
      if (const StreamInfo* sound = sound_track(*info, k)) {
        append_args(args, stream_tag_args(fmt::format("a:{}", k), sound->language, sound->title));
        break;
      }
    }
  }
}

// The graph's label of file `file`'s part of track `track`, and of the joined track.
std::string part_label(std::size_t track, std::size_t file) {
  return track == 0 ? fmt::format("a{}", file) : fmt::format("a{}_{}", track, file);
}
std::string track_label(std::size_t track) { return track == 0 ? "a" : fmt::format("a{}", track); }

// The first input's displayed size: width and height swap for a quarter turn.
ffmpeg::FrameSize displayed_size(const media::VideoInfo& video) {
  if (video.rotation == 90 || video.rotation == 270) return {video.height, video.width};
  return {video.width, video.height};
}

}  // namespace

const char* join_difference_key(JoinDifference difference) {
  switch (difference) {
    case JoinDifference::video_codec: return "task.join.issue.video_codec";
    case JoinDifference::video_profile:
    case JoinDifference::pixel_format:
    case JoinDifference::time_base: return "task.join.issue.video_format";
    case JoinDifference::resolution:
    case JoinDifference::sample_aspect_ratio: return "task.join.issue.resolution";
    case JoinDifference::rotation: return "task.join.issue.rotation";
    case JoinDifference::fps: return "task.join.issue.fps";
    case JoinDifference::audio_presence: return "task.join.issue.audio_presence";
    case JoinDifference::audio_codec:
    case JoinDifference::audio_sample_format: return "task.join.issue.audio_format";
    case JoinDifference::audio_sample_rate:
    case JoinDifference::audio_channels: return "task.join.issue.audio_channels";
    case JoinDifference::hidden_frames: return "task.join.issue.hidden_frames";
    case JoinDifference::picture_order: return "task.join.issue.picture_order";
  }
  return "task.join.issue.video_format";
}

Result<Differences, TaskError> compare_join_inputs(const std::vector<MediaInfo>& analyses) {
  return compare_infos(infos_of(analyses));
}

Result<std::vector<JoinIssue>, CommandError> list_join_issues(const std::vector<MediaInfo>& analyses) {
  std::vector<JoinIssue> issues;
  if (!any_picture(infos_of(analyses))) return issues;
  auto differences = compare_join_inputs(analyses);
  if (!differences) return Err{CommandError(differences.error())};
  for (const auto& [clip, difference] : *differences) {
    JoinIssue issue{clip, join_difference_key(difference)};
    if (std::find(issues.begin(), issues.end(), issue) == issues.end()) issues.push_back(std::move(issue));
  }
  return issues;
}

json::Value join_issues_json(const std::vector<JoinIssue>& issues) {
  json::Value list = json::Value::array({});
  for (const auto& issue : issues) list.push(json::Value::object({{"clip", issue.clip}, {"key", issue.key}}));
  return list;
}

Result<bool, TaskError> joins_by_copy(const std::vector<MediaInfo>& analyses) {
  return copy_possible(infos_of(analyses));
}

std::string quote_concat_path(std::string_view path) {
  std::string quoted;
  for (char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted;
}

bool append_concat_file(std::string& list, std::string_view path) {
  if (path.find_first_of("\r\n") != std::string_view::npos) return false;
  list += "file '" + quote_concat_path(path) + "'\n";
  return true;
}

Result<std::string, TaskError> join_list_text(const std::vector<fs::path>& paths) {
  std::string text = "ffconcat version 1.0\n";
  for (const auto& path : paths) {
    if (!append_concat_file(text, path.native())) return Err{task_error(TaskErrorKind::list_path)};
  }
  return text;
}

namespace {

// Where the next file's pictures start, after a file's start whose length
// is `length`. The joined stream keeps the first file's time base, and an
// AVI's counts whole frames: a later file's pictures start on that grid, and
// its sound with them. They follow the file's last frame at once, later only
// by the whole frames of sound that run on past it: what is left of a
// frame's time (an MP3's last block ends up to 72 ms after the last frame)
// is cut, where the next picture a frame late after silence would be a
// visible jump.
double next_file_start(double length, const MediaInfo& info, const MediaInfo& first, const StreamInfo& grid) {
  if (first.container != "avi") return length;
  const auto base = parse_rational(grid.video->time_base.value_or(""));
  if (!base) return length;
  const double tick = static_cast<double>(base->first) / static_cast<double>(base->second);
  const StreamInfo* picture = media::picture_stream(info);
  const auto picture_start = picture ? media::start_in_file(info, *picture) : std::nullopt;
  if (!picture_start || !picture->duration_s) return std::max(std::round(length / tick), 1.0) * tick;
  const double picture_frames = std::round((*picture_start + *picture->duration_s) / tick);
  const double whole_frames = std::floor(length / tick + 1e-6);
  return std::max({picture_frames, whole_frames, 1.0}) * tick;
}

// A copy join with sound: the pictures are copied, each file's sound is
// decoded, laid from its file's start and padded or cut to its file's
// length, and encoded anew. Copied sound cannot keep its place: each file's
// first packets (the encoder's priming) and the padding of its last one
// would be played back to back with the next file's, and a sound that ends
// before its picture leaves a gap that players close, so every later file's
// sound came tens of milliseconds late or early. The list gives each file
// its length as duration, and with the inputs' own timestamps kept (ffmpeg
// would otherwise shift the joined pictures by the first file's priming)
// every picture starts at the sum of the lengths before it, as its sound
// does. None (the plain copy) without sound or without every file's start
// and length.
std::optional<Result<queue::JobSpec, TaskError>> timed_sound_join(const std::vector<JoinInput>& inputs,
                                                                  const fs::path& list_path, const fs::path& output,
                                                                  const StreamInfo& picture) {
  if (!media::preferred_audio_stream(*inputs.front().info)) return std::nullopt;
  const auto infos = infos_of(inputs);
  const std::size_t tracks = joined_track_count(infos);
  std::string list = "ffconcat version 1.0\n";
  Args args = picture_copy_input_args(*inputs.front().info, output);
  append_args(args, {"-copyts", "-f", "concat", "-safe", "0", "-i", path_arg(list_path)});
  std::vector<std::string> parts;
  std::vector<std::string> concat_inputs(tracks);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const MediaInfo& info = *inputs[i].info;
    auto length = info.duration_s;
    if (!media::preferred_audio_stream(info) || !length || !std::isfinite(*length) || !(*length > 0))
      return std::nullopt;
    // The last file keeps its sound to its end: nothing follows it.
    if (i + 1 < inputs.size()) length = next_file_start(*length, info, *inputs.front().info, picture);
    const double start = info.start_time_s.value_or(0.0);
    if (!std::isfinite(start)) return std::nullopt;
    if (!append_concat_file(list, inputs[i].path.native())) {
      return Result<queue::JobSpec, TaskError>{Err{task_error(TaskErrorKind::list_path)}};
    }
    list += fmt::format("duration {}\n", ffmpeg::format_arg_number(*length));
    append_args(args, {"-i", path_arg(inputs[i].path)});
    // Each file's sound fills its place up to the next file's start. The
    // last one's is padded to the file's length and keeps the samples that
    // run past its last packet's stated end.
    const std::string end = ffmpeg::format_arg_number(*length);
    const bool last = i + 1 == inputs.size();
    for (std::size_t k = 0; k < tracks; ++k) {
      const StreamInfo* sound = sound_track(info, k);
      const std::string source =
          sound ? fmt::format("[{}:{}]asetpts=PTS-{}/TB,{}", i + 1, sound->index, ffmpeg::format_arg_number(start),
                              ffmpeg::sound_by_time(0))
                : std::string("anullsrc");
      const std::string ending = last && sound ? fmt::format("apad=whole_dur={}", end)
                                               : fmt::format("apad,atrim=end={}", end);
      parts.push_back(fmt::format("{},{}[{}]", source, ending, part_label(k, i)));
      concat_inputs[k] += fmt::format("[{}]", part_label(k, i));
    }
  }
  const auto encoded = ffmpeg::encoded_sound_filter(output);
  for (std::size_t k = 0; k < tracks; ++k) {
    parts.push_back(fmt::format("{}concat=n={}:v=0:a=1{}[{}]", concat_inputs[k], inputs.size(),
                                encoded ? "," + *encoded : std::string(), track_label(k)));
  }
  append_args(args, {"-filter_complex", fmt::format("{}", fmt::join(parts, ";")), "-map",
                     fmt::format("0:{}", picture.index)});
  for (std::size_t k = 0; k < tracks; ++k) append_args(args, {"-map", fmt::format("[{}]", track_label(k))});
  append_args(args, {"-c:v", "copy"});
  // The graph's sound carries no tags: each track keeps its first file's language and title.
  joined_track_tags(args, infos, tracks);
  append_args(args, ffmpeg::encode_audio_args(output));
  append_args(args, ffmpeg::output_format_args(output, picture.codec == "hevc"));
  args.push_back(path_arg(output));
  return Result<queue::JobSpec, TaskError>{job_spec(total_duration(inputs), std::move(args), output, false,
                                                    {queue::AuxFile{list_path, std::move(list)}})};
}

}  // namespace

Result<queue::JobSpec, TaskError> join_copy_job(const std::vector<JoinInput>& inputs, const fs::path& list_path,
                                                const fs::path& output) {
  auto differences = compare_infos(infos_of(inputs));
  if (!differences) return Err{differences.error()};
  if (!differences->empty()) return Err{task_error(TaskErrorKind::incompatible)};
  const MediaInfo& first = *inputs.front().info;
  const StreamInfo* picture = media::picture_stream(first);
  if (picture->codec == "gif") return Err{task_error(TaskErrorKind::incompatible)};

  if (auto timed = timed_sound_join(inputs, list_path, output, *picture)) return std::move(*timed);

  std::vector<fs::path> paths;
  for (const auto& input : inputs) paths.push_back(input.path);
  auto list = join_list_text(paths);
  if (!list) return Err{list.error()};

  const StreamInfo* sound = media::preferred_audio_stream(first);
  Args args = picture_copy_input_args(first, output);
  append_args(args, {"-f", "concat", "-safe", "0", "-i", path_arg(list_path), "-map", fmt::format("0:{}", picture->index)});
  if (sound) append_args(args, {"-map", fmt::format("0:{}", sound->index)});
  append_args(args, {"-c", "copy"});
  if (sound) append_args(args, ffmpeg::uncopyable_sound_args(std::vector{sound->codec}, output));
  append_args(args, ffmpeg::output_format_args(output, picture->codec == "hevc"));
  args.push_back(path_arg(output));
  return job_spec(total_duration(inputs), std::move(args), output, false,
                  {queue::AuxFile{list_path, std::move(*list)}});
}

Result<queue::JobSpec, TaskError> join_recode_job(const std::vector<JoinInput>& inputs, VideoEncoder encoder,
                                                  const fs::path& output, const ffmpeg::ToolFacts& facts) {
  if (inputs.size() < 2) return Err{task_error(TaskErrorKind::too_few)};
  const MediaInfo& first = *inputs.front().info;
  const StreamInfo* first_picture = media::picture_stream(first);
  if (!first_picture) return Err{task_error(TaskErrorKind::no_video)};
  const auto size = displayed_size(*first_picture->video);
  if (std::max(size.width, size.height) > kMaxEncodeSide) return Err{task_error(TaskErrorKind::frame_too_big)};
  const double fps = encode_fps(*first_picture->video);

  // Each joined track in the format of the first file that has it.
  const auto infos = infos_of(inputs);
  std::vector<SoundFormat> sound_formats;
  for (std::size_t k = 0; k < joined_track_count(infos); ++k) {
    for (const MediaInfo* info : infos) {
      const StreamInfo* sound = sound_track(*info, k);
      if (sound && sound->audio) {
        sound_formats.push_back(sound_format_of(*sound->audio));
        break;
      }
    }
    if (sound_formats.size() == k) break;  // a track no file gives facts of, and the ones after it
  }
  const std::size_t tracks = sound_formats.size();

  Args args;
  std::vector<std::string> parts;
  std::string concat_inputs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const MediaInfo& info = *inputs[i].info;
    append_args(args, {"-i", path_arg(inputs[i].path)});
    const StreamInfo* picture = media::picture_stream(info);
    if (!picture) return Err{task_error(TaskErrorKind::no_video)};
    std::string chain = fine_picture_times(info);
    const auto transfer = text_view(picture->video->color_transfer);
    if (ffmpeg::needs_tone_mapping(transfer)) chain += ffmpeg::video_filter_chain(transfer, std::nullopt, std::nullopt) + ",";
    chain += fmt::format(
        "scale={0}:{1}:force_original_aspect_ratio=decrease:force_divisible_by=2,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2,"
        "setsar=1,fps={2},format=yuv420p",
        size.width, size.height, ffmpeg::frame_rate_arg(fps));
    parts.push_back(fmt::format("[{}:{}]{}[v{}]", i, picture->index, chain, i));
    concat_inputs += fmt::format("[v{}]", i);
    for (std::size_t k = 0; k < tracks; ++k) {
      const SoundFormat& format = sound_formats[k];
      if (const StreamInfo* sound = sound_track(info, k)) {
        // The join lays each file's samples after the one before: placed by
        // their times, the file's sound stays with its picture.
        parts.push_back(aformat_part(i, *sound, format,
                                     "," + ffmpeg::sound_by_time() +
                                         sound_shift_filters(picture_grid_shift(info, *picture, fps), format.rate),
                                     part_label(k, i)));
      } else {
        const auto duration = info.duration_s;
        if (!duration || !std::isfinite(*duration) || !(*duration > 0)) {
          return Err{task_error(TaskErrorKind::unknown_duration)};
        }
        parts.push_back(fmt::format("anullsrc=r={}:cl={},atrim=duration={}[{}]", format.rate, format.layout,
                                    ffmpeg::format_arg_number(*duration), part_label(k, i)));
      }
      concat_inputs += fmt::format("[{}]", part_label(k, i));
    }
  }
  std::string joined = "[v]";
  for (std::size_t k = 0; k < tracks; ++k) joined += fmt::format("[{}]", track_label(k));
  parts.push_back(fmt::format("{}concat=n={}:v=1:a={}{}", concat_inputs, inputs.size(), tracks, joined));

  append_args(args, {"-filter_complex", fmt::format("{}", fmt::join(parts, ";")), "-map", "[v]"});
  for (std::size_t k = 0; k < tracks; ++k) append_args(args, {"-map", fmt::format("[{}]", track_label(k))});
  // The graph's streams carry no tags: the first file's language and title
  // stay, as the join by copy keeps them.
  append_args(args, stream_tag_args("v:0", first_picture->language, first_picture->title));
  joined_track_tags(args, infos, tracks);
  // The frames at the times the graph gives them: an MP4 would otherwise
  // fill a picture that starts after its sound with copies of its first frame,
  // and a file whose sound outlasts its picture would start the next file's
  // pictures on the frame grid, before their sound.
  append_args(args, joined_frame_times_args(first));
  const std::uint64_t bit_rate = stream_encode_bitrate(first, *first_picture, size.width, size.height);
  append_args(args, ffmpeg::video_encoder_args(encoder, bit_rate, facts));
  if (tracks > 0) append_args(args, {"-c:a", "aac", "-b:a", "192k"});
  append_args(args, ffmpeg::output_format_args(output, false));
  args.push_back(path_arg(output));
  // The files' pictures are brought to one format: 8 bits.
  queue::JobSpec job = job_spec(total_duration(inputs), std::move(args), output, true);
  job.lowers_picture_depth = std::any_of(inputs.begin(), inputs.end(), [](const JoinInput& input) {
    const StreamInfo* picture = media::picture_stream(*input.info);
    return picture && lowers_depth(*picture, ffmpeg::PictureDepth::eight);
  });
  return job;
}

Result<queue::JobSpec, TaskError> join_audio_job(const std::vector<JoinInput>& inputs, const fs::path& output) {
  if (inputs.size() < 2) return Err{task_error(TaskErrorKind::too_few)};
  const StreamInfo* first_sound = media::preferred_audio_stream(*inputs.front().info);
  if (!first_sound || !first_sound->audio) return Err{task_error(TaskErrorKind::no_audio)};
  const SoundFormat format = sound_format_of(*first_sound->audio);

  Args args;
  std::vector<std::string> parts;
  std::string concat_inputs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    append_args(args, {"-i", path_arg(inputs[i].path)});
    const StreamInfo* sound = media::preferred_audio_stream(*inputs[i].info);
    if (!sound) return Err{task_error(TaskErrorKind::no_audio)};
    parts.push_back(aformat_part(i, *sound, format, "," + ffmpeg::sound_by_time(), fmt::format("a{}", i)));
    concat_inputs += fmt::format("[a{}]", i);
  }
  parts.push_back(fmt::format("{}concat=n={}:v=0:a=1[a]", concat_inputs, inputs.size()));
  append_args(args, {"-filter_complex", fmt::format("{}", fmt::join(parts, ";")), "-map", "[a]"});
  append_args(args, ffmpeg::audio_output_args(output));
  args.push_back(path_arg(output));
  return job_spec(total_duration(inputs), std::move(args), output, false);
}

Result<queue::JobSpec, CommandError> join_task_job(const JoinRequest& request, const JobContext& context) {
  std::vector<JoinInput> inputs;
  for (std::size_t i = 0; i < request.inputs.size() && i < context.analyses.size(); ++i) {
    inputs.push_back(JoinInput{request.inputs[i], &context.analyses[i]});
  }
  if (request.inputs.size() > context.analyses.size()) return Err{generic_error("faltan análisis")};
  const auto infos = infos_of(inputs);
  Result<queue::JobSpec, TaskError> job = Err{task_error(TaskErrorKind::no_video)};
  if (!any_picture(infos)) {
    job = join_audio_job(inputs, context.output);
  } else {
    auto by_copy = copy_possible(infos);
    if (!by_copy) return Err{CommandError(by_copy.error())};
    if (*by_copy) {
      job = join_copy_job(inputs, context.join_list, context.output);
    } else {
      if (!context.encoder) return Err{no_encoder_error()};
      job = join_recode_job(inputs, *context.encoder, context.output, context.tool_facts);
    }
  }
  return built(std::move(job));
}

}  // namespace brova::tasks
