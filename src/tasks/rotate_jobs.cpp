/*
 * Builds the ffmpeg jobs that turn a video by quarter turns, in one of two ways. turns_by_metadata
 * tells which way suits a request: rotate_copy_job keeps the streams and writes a new display
 * rotation, while rotate_recode_job decodes, transposes and encodes the picture. Both rest on
 * quarter_turns, one for the new angle and the other for whether width and height change places.
 * The functions only assemble argument lists into a JobSpec or return a TaskError; no process is
 * started here.
 */
#include "tasks/rotate_jobs.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "tasks/copied_picture.h"
#include "tasks/job_args.h"
#include "tasks/picture_depth.h"
#include "tasks/trim_jobs.h"
#include "tasks/video_bitrate.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;

}  // namespace

// The left turn counts as 3 rather than -1, so the sum in turned_display_rotation never goes
// negative before its remainder is taken. An odd count means the picture's sides swap.
int quarter_turns(Turn turn) {
  switch (turn) {
    case Turn::right90: return 1;
    case Turn::half: return 2;
    case Turn::left90: return 3;
  }
  return 0;
}

// The half turn is two clockwise transposes: each swaps width and height, so the second restores
// the original frame size.
std::string_view transpose_filter(Turn turn) {
  switch (turn) {
    case Turn::right90: return "transpose=clock";
    case Turn::half: return "transpose=clock,transpose=clock";
    case Turn::left90: return "transpose=cclock";
  }
  return "";
}

bool turns_by_metadata(const RotateRequest& request, const media::MediaInfo& info) {
  return !request.recode && copy_keeps_picture_order(info);
}

// The stream's rotation is clockwise and the written one anticlockwise, hence the subtraction from
// 360. A stream at 0 turned right gives 90 clockwise and returns 270; one at 270 turned right
// wraps to 0 and returns 0, not 360.
int turned_display_rotation(std::uint16_t rotation, Turn turn) {
  const int clockwise = (rotation + 90 * quarter_turns(turn)) % 360;
  return clockwise == 0 ? 0 : 360 - clockwise;
}

Args rotate_map_args(const media::StreamInfo& video, const std::vector<media::StreamInfo>& streams) {
  return stream_map_args(streams, &video);
}

Result<queue::JobSpec, TaskError> rotate_copy_job(const fs::path& input, const media::MediaInfo& info, Turn turn,
                                                  const fs::path& output, const ffmpeg::ToolFacts& facts) {
  const media::StreamInfo* video = media::picture_stream(info);
  if (!video) return Err{task_error(TaskErrorKind::no_video)};
  if (video->codec == "gif") return Err{task_error(TaskErrorKind::cannot_remux)};
  // Before 6.0 only the MP4-family muxers store a display rotation: any other
  // container would come out unturned. The refusal says whether an MP4 or
  // MOV could hold this picture (a sound they cannot copy is encoded), or
  // only a picture turned by re-encoding.
  if (!facts.has_display_rotation() && !ffmpeg::is_mp4_family(output)) {
    // Only the picture's codec is asked about, because a sound that cannot be copied does not rule
    // the container out.
    const std::optional<std::string> picture[] = {video->codec};
    return Err{task_error(ffmpeg::mp4_family_copy_extension(picture) ? TaskErrorKind::rotation_container
                                                                     : TaskErrorKind::rotation_needs_recode)};
  }
  const std::string degrees = std::to_string(turned_display_rotation(video->video->rotation, turn));
  // The picture is mapped first, so it is the output's first video stream.
  auto rotation = ffmpeg::display_rotation_args(std::to_string(video->index), "v:0", degrees, facts);
  // ffmpeg applies an option to the next file named after it, so before_input has to come ahead of
  // the inputs and before_output after them, ahead of the output path.
  Args args = rotation.before_input;
  append_args(args, copied_picture_inputs(input, info, *video));
  append_args(args, {"-c", "copy"});
  // Must follow the general "-c copy": where several codec options match a stream, ffmpeg uses the
  // last one.
  append_args(args, ffmpeg::uncopyable_sound_args(sound_codecs(info), output));
  append_args(args, rotation.before_output);
  append_args(args, ffmpeg::output_format_args(output, video->codec == "hevc"));
  args.push_back(path_arg(output));
  return job_spec(info.duration_s, std::move(args), output, false);
}

Result<queue::JobSpec, TaskError> rotate_recode_job(const fs::path& input, const media::MediaInfo& info, Turn turn,
                                                    VideoEncoder encoder, const fs::path& output,
                                                    const ffmpeg::ToolFacts& facts) {
  const media::StreamInfo* video = media::picture_stream(info);
  if (!video) return Err{task_error(TaskErrorKind::no_video)};
  const media::VideoInfo& picture = *video->video;
  // Testing the longer side makes the check independent of the turn, which at most swaps the two
  // sides.
  if (std::max(picture.width, picture.height) > kMaxEncodeSide) return Err{task_error(TaskErrorKind::frame_too_big)};
  const bool sideways = quarter_turns(turn) % 2 == 1;
  const auto transfer = text_view(picture.color_transfer);

  // ffmpeg by default applies a stored rotation while decoding, so the transpose works on the
  // picture as it is displayed and the old angle needs no adding here.
  Args args = {"-i", path_arg(input)};
  append_args(args, rotate_map_args(*video, info.streams));
  // The filter chain, bit rate, encoder and output format all take this one depth, so it is
  // settled before any of them.
  const ffmpeg::PictureDepth depth = kept_picture_depth(*video, encoder, facts, output);
  // The bit rate is worked out for the turned frame: a 1920x1080 picture turned right is passed as
  // 1080x1920.
  const std::uint64_t bit_rate = stream_encode_bitrate(info, *video, sideways ? picture.height : picture.width,
                                                       sideways ? picture.width : picture.height, depth);
  // No comma stands between the first two placeholders, so fine_picture_times has to bring its own
  // when it is not empty.
  append_args(args, {"-vf", fmt::format("{}{},{}", fine_picture_times(info), transpose_filter(turn),
                                   ffmpeg::video_filter_chain(transfer, std::nullopt, std::nullopt, depth))});
  append_args(args, own_frame_times_args(info, facts));
  append_args(args, ffmpeg::video_encoder_args(encoder, bit_rate, facts, false, depth));
  // A file without sound adds no audio arguments. Where the stream has no audio details, the
  // channel count stays empty instead of being made up.
  if (const media::StreamInfo* sound = media::preferred_audio_stream(info)) {
    std::optional<std::uint32_t> channels;
    if (sound->audio) channels = sound->audio->channels;
    append_args(args, ffmpeg::keep_audio_args(text_view(sound->codec), channels, output));
  }
  append_args(args, ffmpeg::output_format_args(output, depth));
  args.push_back(path_arg(output));
  queue::JobSpec job = job_spec(info.duration_s, std::move(args), output, true);
  job.lowers_picture_depth = lowers_depth(*video, depth);
  return job;
}

}  // namespace brova::tasks
