/*
 * Builds the ffmpeg jobs that turn a video into a widely playable MP4 or write one sound track to
 * a file. A convert either copies the streams, if their codecs allow it, or encodes the picture
 * anew after level_limits has brought its size and rate down. Each job builder assembles its
 * arguments in the order ffmpeg reads them: input, maps, stream options, container options, output
 * path. The two task functions at the end choose the builder from the request and the first
 * analysis.
 */
#include "tasks/convert_jobs.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "ffmpeg/sound_placing.h"
#include "tasks/audio_stream.h"
#include "tasks/copied_picture.h"
#include "tasks/job_args.h"
#include "tasks/job_context.h"
#include "tasks/picture_depth.h"
#include "tasks/trim_jobs.h"
#include "tasks/video_bitrate.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;
using media::StreamInfo;

// A macroblock is 16 by 16 pixels; 4096x2304 is 256 by 144 blocks and meets this limit exactly.
constexpr double kMaxFrameMacroblocks = 36864;
// At 3840x2160, which is 32400 blocks, this allows about 30.3 frames a second.
constexpr double kMaxMacroblocksPerSecond = 983040;
constexpr std::array<double, 5> kStandardRates = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30};

bool codec_in(const std::optional<std::string>& codec, std::initializer_list<std::string_view> allowed) {
  return codec && std::find(allowed.begin(), allowed.end(), *codec) != allowed.end();
}

bool remuxable_picture(const StreamInfo& stream) { return codec_in(stream.codec, {"h264", "hevc"}); }
bool remuxable_sound(const StreamInfo& stream) { return codec_in(stream.codec, {"aac", "mp3", "ac3", "eac3"}); }

// A partly filled block counts as a whole one, so 1920x1080 is 120 by 68 blocks, 8160 in all.
double macroblocks(std::uint32_t width, std::uint32_t height) {
  return std::ceil(width / 16.0) * std::ceil(height / 16.0);
}

bool beyond_level(std::uint32_t width, std::uint32_t height, double fps) {
  const double blocks = macroblocks(width, height);
  return blocks > kMaxFrameMacroblocks || fps * blocks > kMaxMacroblocksPerSecond;
}

// The first standard rate within 1 % of `fps`, replaced by a later one only
// when that is strictly closer; `fps` itself when none is near.
double snap_to_standard_rate(double fps) {
  std::optional<double> pick;
  for (double rate : kStandardRates) {
    // Written as a negation so that a NaN rate matches nothing and is returned as it came.
    // Neighbouring rates can both pass: 23.98 is within 1 % of 23.976 and of 24, and the distance
    // test below keeps 23.976.
    if (!(std::abs(fps - rate) / rate < 0.01)) continue;
    if (!pick || std::abs(fps - rate) < std::abs(fps - *pick)) pick = rate;
  }
  return pick.value_or(fps);
}

std::uint32_t scaled_side(std::uint32_t side, double factor) {
  // The clamp keeps the product in the range of the integer type, as casting a larger double would
  // be undefined. Clearing the lowest bit then rounds down to an even side: 1083 * 0.5 is 541.5,
  // cut to 541, then 540.
  const double scaled = std::clamp(side * factor, 0.0, 4294967295.0);
  auto result = static_cast<std::uint32_t>(scaled) & ~std::uint32_t{1};
  return std::max<std::uint32_t>(result, 2);
}

// 0 stands for unknown, so such a track is never mixed down by the "more than two" tests.
std::uint32_t channels_of(const StreamInfo& stream) { return stream.audio ? stream.audio->channels : 0; }

}  // namespace

bool converts_by_copy(const ConvertRequest& request, const media::MediaInfo& info) {
  return !request.max_compat && copy_keeps_picture_order(info);
}

Result<std::vector<ConvertBlocker>, TaskError> find_convert_blockers(const media::MediaInfo& info) {
  const StreamInfo* picture = media::picture_stream(info);
  if (!picture) return Err{task_error(TaskErrorKind::no_video)};
  std::vector<ConvertBlocker> blockers;
  if (!remuxable_picture(*picture)) {
    blockers.push_back({ConvertBlocker::Kind::video_codec, picture->codec.value_or("")});
  }
  for (const StreamInfo* sound : audio_streams(info.streams)) {
    if (!remuxable_sound(*sound)) blockers.push_back({ConvertBlocker::Kind::audio_codec, sound->codec.value_or("")});
  }
  return blockers;
}

Result<queue::JobSpec, TaskError> convert_remux_job(const fs::path& input, const media::MediaInfo& info,
                                                    const fs::path& output) {
  // This call also proves that there is a picture, which is why the pointer below is used without
  // a test. Only codecs are checked here; whether a copy keeps the picture's order is for the
  // caller to ask first, through converts_by_copy.
  auto blockers = find_convert_blockers(info);
  if (!blockers) return Err{blockers.error()};
  if (!blockers->empty()) return Err{task_error(TaskErrorKind::cannot_remux)};
  const StreamInfo* picture = media::picture_stream(info);
  Args args = copied_picture_inputs(input, info, *picture);
  append_args(args, {"-c", "copy"});
  // ffmpeg takes the last codec option that matches a stream, so options for single tracks have to
  // follow the general copy.
  append_args(args, ffmpeg::uncopyable_sound_args(sound_codecs(info), output));
  append_args(args, ffmpeg::output_format_args(output, picture->codec == "hevc"));
  args.push_back(path_arg(output));
  return job_spec(info.duration_s, std::move(args), output, false);
}

LevelLimits level_limits(std::uint32_t width, std::uint32_t height, double fps) {
  // The rate gives way before the size: 3840x2160 at 60 is divided by 2 to 30, which makes 972000
  // blocks a second and keeps the full size. At 100 the divisor is 4 and the rate 25.
  if (fps > 30 && beyond_level(width, height, fps)) {
    const double divisor = std::ceil(fps / 30);
    fps = snap_to_standard_rate(fps / divisor);
  }
  // The root spreads the cut in area over both sides, and 0.99 leaves room for blocks rounded up;
  // the loop repeats if that was not enough. 7680x4320 at 30 gets a factor of about 0.498 and
  // becomes 3822x2150, or 32265 blocks, within both limits.
  while (beyond_level(width, height, fps)) {
    const double blocks = macroblocks(width, height);
    const double factor =
        0.99 * std::sqrt(std::min(kMaxFrameMacroblocks / blocks, kMaxMacroblocksPerSecond / (fps * blocks)));
    width = scaled_side(width, factor);
    height = scaled_side(height, factor);
  }
  return {width, height, fps};
}

Result<queue::JobSpec, TaskError> convert_recode_job(const fs::path& input, const media::MediaInfo& info,
                                                     VideoEncoder encoder, const fs::path& output,
                                                     const ffmpeg::ToolFacts& facts) {
  const StreamInfo* picture = media::picture_stream(info);
  if (!picture) return Err{task_error(TaskErrorKind::no_video)};
  const media::VideoInfo& video = *picture->video;
  // From here on, sizes are those of the picture as shown: 3840x2160 stored with a rotation of 90
  // is handled as 2160x3840.
  const bool sideways = video.rotation == 90 || video.rotation == 270;
  const std::uint32_t width = sideways ? video.height : video.width;
  const std::uint32_t height = sideways ? video.width : video.height;
  const double fps = encode_fps(video);
  // The level counts blocks, not sides, so a wide picture can pass it untouched and still fail the
  // side test below: 8192x1024 at 24 has only 32768 blocks.
  const LevelLimits limits = level_limits(width, height, fps);
  // The encoder gets the level-limited picture: an 8K source comes down below the side limit.
  if (std::max(limits.width, limits.height) > kMaxEncodeSide) return Err{task_error(TaskErrorKind::frame_too_big)};
  const bool scaled = limits.width != width || limits.height != height;
  const bool slowed = limits.fps < fps;
  // The bit rate is worked out for the limited size and rate, the ones that are encoded.
  const std::uint64_t bit_rate = stream_encode_bitrate_at(info, *picture, limits.width, limits.height, limits.fps);
  const auto sounds = audio_streams(info.streams);

  Args args = {"-i", path_arg(input), "-map", fmt::format("0:{}", picture->index)};
  // Tracks are mapped in list order, so sounds[j] becomes output sound track j. The "a:j" options
  // below rely on this.
  for (const StreamInfo* sound : sounds) append_args(args, {"-map", fmt::format("0:{}", sound->index)});
  const auto chain = ffmpeg::video_filter_chain(
      text_view(video.color_transfer), slowed ? std::optional(ffmpeg::RateReduction{fps, limits.fps}) : std::nullopt,
      scaled ? std::optional(ffmpeg::FrameSize{limits.width, limits.height}) : std::nullopt);
  append_args(args, {"-vf", fine_picture_times(info) + chain});
  append_args(args, own_frame_times_args(info, facts));
  append_args(args, ffmpeg::video_encoder_args(encoder, bit_rate, facts));
  // Every sound track: AAC copied, any other encoded as AAC in stereo at most.
  for (std::size_t j = 0; j < sounds.size(); ++j) {
    // A copied track keeps all its channels. A track with no known codec does not match and is
    // encoded.
    if (sounds[j]->codec == "aac") {
      append_args(args, {fmt::format("-c:a:{}", j), "copy"});
      continue;
    }
    append_args(args, {fmt::format("-c:a:{}", j), "aac", fmt::format("-b:a:{}", j), "192k"});
    append_args(args, ffmpeg::sound_by_time_args(j));
    if (channels_of(*sounds[j]) > 2) append_args(args, {fmt::format("-ac:a:{}", j), "2"});
  }
  append_args(args, ffmpeg::output_format_args(output, false));
  args.push_back(path_arg(output));
  // The encoded picture is H.264 that every player takes: 8 bits.
  queue::JobSpec job = job_spec(info.duration_s, std::move(args), output, true);
  job.lowers_picture_depth = lowers_depth(*picture, ffmpeg::PictureDepth::eight);
  return job;
}

Result<queue::JobSpec, TaskError> extract_job(const fs::path& input, const media::MediaInfo& info,
                                              std::optional<std::uint32_t> track, ExtractFormat format,
                                              const fs::path& output) {
  auto chosen = pick_audio_stream(info, track);
  if (!chosen) return Err{chosen.error()};
  const StreamInfo& sound = **chosen;
  Args args = {"-i", path_arg(input), "-map", fmt::format("0:{}", sound.index)};
  // Set only for AAC going into M4A. It switches off the mixdown and the filter below, since
  // ffmpeg cannot filter a stream it copies.
  bool copied = false;
  switch (format) {
    case ExtractFormat::m4a:
      copied = sound.codec == "aac";
      append_args(args, copied ? Args{"-c:a", "copy"} : Args{"-c:a", "aac", "-b:a", "192k"});
      break;
    case ExtractFormat::mp3: append_args(args, {"-c:a", "libmp3lame", "-q:a", "2"}); break;
    case ExtractFormat::wav: append_args(args, {"-c:a", "pcm_s16le"}); break;
  }
  // WAV keeps every channel: a six-channel AC-3 track stays at six there but becomes stereo as MP3
  // or M4A.
  if (format != ExtractFormat::wav && !copied && channels_of(sound) > 2) append_args(args, {"-ac", "2"});
  // A sound file of its own starts with the track's first sample (past an
  // Opus pre-skip, not with the stretch before it on the video's time line).
  // A stretch without sound packets becomes silence: MP3 and WAV keep no
  // times, so the sound after it would move earlier by as much.
  if (!copied) append_args(args, {"-af", "asetpts=PTS-STARTPTS," + ffmpeg::sound_by_time()});
  if (format == ExtractFormat::m4a) append_args(args, ffmpeg::output_format_args(output, false));
  args.push_back(path_arg(output));
  return job_spec(info.duration_s, std::move(args), output, false);
}

Result<queue::JobSpec, CommandError> convert_task_job(const ConvertRequest& request, const JobContext& context) {
  // The context must hold at least one analysis, as front() on an empty list is undefined.
  const auto& info = context.analyses.front();
  if (converts_by_copy(request, info)) return built(convert_remux_job(request.input, info, context.output));
  // The encoder is asked for only after the copy is ruled out, so a convert by copy works without
  // one.
  if (!context.encoder) return Err{no_encoder_error()};
  return built(convert_recode_job(request.input, info, *context.encoder, context.output,
                                              context.tool_facts));
}

Result<queue::JobSpec, CommandError> extract_task_job(const ExtractRequest& request, const JobContext& context) {
  return built(
      extract_job(request.input, context.analyses.front(), request.track, request.format, context.output));
}

}  // namespace brova::tasks
