/*
 * Decides how a picture can be copied without losing its display order, and builds the ffmpeg
 * options for it. Three cases follow from two tests: a picture not stored in decoding order is
 * copied as it is, one whose frame types tell the order is copied with generated times, and H.264
 * or HEVC stored in decoding order has to be encoded.
 */
#include "tasks/copied_picture.h"

#include "tasks/job_args.h"
#include "tasks/trim_jobs.h"
#include "tasks/video_bitrate.h"

namespace brova::tasks {

namespace {

// ffmpeg makes display times only where each packet's frame type tells
// them; H.264 and HEVC would need their picture order, which it reads only
// when decoding.
bool types_tell_picture_order(const media::MediaInfo& info) {
  const media::StreamInfo* picture = media::picture_stream(info);
  return picture && picture->codec != "h264" && picture->codec != "hevc";
}

}  // namespace

bool copy_keeps_picture_order(const media::MediaInfo& info) {
  return !media::stores_picture_in_decoding_order(info) || types_tell_picture_order(info);
}

ffmpeg::Args copied_picture_input_args(const media::MediaInfo& info) {
  // Empty also where generated times cannot help, so an empty list does not mean that a copy is
  // right; copy_keeps_picture_order answers that.
  if (!media::stores_picture_in_decoding_order(info) || !types_tell_picture_order(info)) return {};
  return {"-fflags", "+genpts"};
}

ffmpeg::Args picture_copy_input_args(const media::MediaInfo& info, const std::filesystem::path& output) {
  ffmpeg::Args args = filled_times_args(info, output);
  append_args(args, copied_picture_input_args(info));
  return args;
}

ffmpeg::Args copied_picture_inputs(const std::filesystem::path& input, const media::MediaInfo& info,
                                   const media::StreamInfo& video) {
  // ffmpeg applies options to the file named next, so these must stand before "-i".
  ffmpeg::Args args = copied_picture_input_args(info);
  append_args(args, {"-i", path_arg(input)});
  append_args(args, stream_map_args(info.streams, &video));
  return args;
}

ffmpeg::Args picture_codec_args(const media::MediaInfo& info, const media::StreamInfo& video,
                                const std::optional<PictureEncode>& encode) {
  if (!encode) return {"-c:v", "copy"};
  const media::VideoInfo& picture = *video.video;
  // The two empty values leave the frame rate and the size unchanged.
  ffmpeg::Args args = {"-vf", fine_picture_times(info) + ffmpeg::video_filter_chain(text_view(picture.color_transfer),
                                                                                      std::nullopt, std::nullopt)};
  append_args(args, own_frame_times_args(info, encode->facts));
  append_args(args, ffmpeg::video_encoder_args(
                        encode->encoder, stream_encode_bitrate(info, video, picture.width, picture.height),
                        encode->facts));
  return args;
}

}  // namespace brova::tasks
