#pragma once
// The bit depth a route that encodes a picture anew writes it in. A 10-bit
// picture keeps its 10 bits where the encoder that runs and the output's
// container can hold them; elsewhere it is written in 8 bits, and the job
// says so (`JobSpec::lowers_picture_depth`) before the task starts.
#include <filesystem>

#include "ffmpeg/args.h"
#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "settings/video_encoder.h"

namespace brova::tasks {

// The depth an encode of `video` (a picture stream) with the task's
// `encoder` into `output` writes: a 10-bit H.264 picture as High 10 where
// the encoder is this ffmpeg's libx264, a 10-bit HEVC picture as Main 10
// where the encoder is the software one and this ffmpeg's HEVC encoder is
// libx265, each only into a container that holds that codec. A picture
// tone-mapped to SDR, one of any other codec, and any other encoder: eight.
ffmpeg::PictureDepth kept_picture_depth(const media::StreamInfo& video, VideoEncoder encoder,
                                        const ffmpeg::ToolFacts& facts, const std::filesystem::path& output);

// Whether writing `video` at `depth` leaves out bits it has.
bool lowers_depth(const media::StreamInfo& video, ffmpeg::PictureDepth depth);

}  // namespace brova::tasks
