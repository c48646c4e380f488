#pragma once
// A copied AVI picture shown at the times its file gives it.
#include <filesystem>

#include "ffmpeg/args.h"
#include "media/media_info.h"
#include "settings/video_encoder.h"

namespace brova::tasks {

// Options before the input whose picture is copied. An AVI stores no
// display times: ffmpeg passes the copied packets of a picture with
// B-frames at their decoding times, so an MP4 would show them in decoding
// order. Where the frame types tell the order, ffmpeg makes display times
// for them, the times it shows the AVI's frames at when it plays the file
// (late by the reorder delay, against a sound that keeps its own): the copy
// plays as the source does. Empty where nothing is needed.
ffmpeg::Args copied_picture_input_args(const media::MediaInfo& info);

// Every option before an input whose picture is copied into `output`: a
// program stream's filled-in times (`filled_times_args`), then the AVI
// picture's display times (`copied_picture_input_args`).
ffmpeg::Args picture_copy_input_args(const media::MediaInfo& info, const std::filesystem::path& output);

// Whether a copy of the file's picture is shown in its order. Not so for an
// AVI whose H.264 or HEVC picture has B-frames: this ffmpeg gives the copied
// packets no display times (it reads their order only when decoding), so a
// copy shows each frame at its decoding time.
bool copy_keeps_picture_order(const media::MediaInfo& info);

// The input and maps of a copy of the file's picture (`video`) with all its
// sound streams.
ffmpeg::Args copied_picture_inputs(const std::filesystem::path& input, const media::MediaInfo& info,
                                   const media::StreamInfo& video);

// The encoder a job that would copy the picture uses instead where the copy
// cannot keep its order (`copy_keeps_picture_order`).
struct PictureEncode {
  VideoEncoder encoder;
  ffmpeg::ToolFacts facts;
};

// The output options for the file's picture (`video`): "-c:v copy", or with
// `encode` the picture decoded at the times ffmpeg shows it at and encoded anew at its
// own size and frame times.
ffmpeg::Args picture_codec_args(const media::MediaInfo& info, const media::StreamInfo& video,
                                const std::optional<PictureEncode>& encode);

}  // namespace brova::tasks
