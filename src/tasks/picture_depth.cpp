/*
 * Picks the bit depth of a re-encoded picture by ruling cases out: the answer is eight unless
 * source, colour transfer, encoder and container all allow ten.
 */
#include "tasks/picture_depth.h"

#include "tasks/job_args.h"

namespace brova::tasks {

ffmpeg::PictureDepth kept_picture_depth(const media::StreamInfo& video, VideoEncoder encoder,
                                        const ffmpeg::ToolFacts& facts, const std::filesystem::path& output) {
  using ffmpeg::PictureDepth;
  if (!video.video || !media::is_ten_bit(*video.video)) return PictureDepth::eight;
  if (ffmpeg::needs_tone_mapping(text_view(video.video->color_transfer))) return PictureDepth::eight;
  if (encoder != VideoEncoder::open_h264) return PictureDepth::eight;
  const std::string extension = ffmpeg::lower_extension(output);
  // Without libopenh264 the open_h264 choice runs libx264, which can write ten bits. Whether the
  // container takes a copy of the codec serves as the test that it can hold the result.
  if (video.codec == "h264" && !facts.has_libopenh264 && ffmpeg::container_takes_copy(extension, "h264"))
    return PictureDepth::h264_ten;
  if (video.codec == "hevc" && !facts.has_libkvazaar && ffmpeg::container_takes_copy(extension, "hevc"))
    return PictureDepth::hevc_ten;
  return PictureDepth::eight;
}

bool lowers_depth(const media::StreamInfo& video, ffmpeg::PictureDepth depth) {
  return depth == ffmpeg::PictureDepth::eight && video.video && media::is_ten_bit(*video.video);
}

}  // namespace brova::tasks
