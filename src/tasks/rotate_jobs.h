#pragma once
// Turning a video by a quarter or half turn: by rewriting the picture
// stream's display rotation (streams copied), or by turning the decoded
// picture and encoding it again.
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ffmpeg/args.h"
#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "settings/video_encoder.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::tasks {

// Clockwise quarter turns: right90 1, half 2, left90 3.
int quarter_turns(Turn turn);

// The transpose filter that turns a decoded picture.
std::string_view transpose_filter(Turn turn);

// Whether the turn is stored as metadata over a copy of the picture: asked
// so, and a copy keeps the picture's order. Otherwise the picture is turned
// for real (this ffmpeg stores no display rotation for an encoded stream).
bool turns_by_metadata(const RotateRequest& request, const media::MediaInfo& info);

// The display rotation (anticlockwise degrees) written for the picture
// after turning a stream whose clockwise rotation is `rotation`.
int turned_display_rotation(std::uint16_t rotation, Turn turn);

// "-map 0:<video>" then "-map 0:<audio>" per audio stream.
ffmpeg::Args rotate_map_args(const media::StreamInfo& video, const std::vector<media::StreamInfo>& streams);

// Streams copied (a sound the output's muxer refuses encoded to AAC), the
// display rotation rewritten. Refuses a file without a picture (no_video), a
// GIF (cannot_remux), and with an ffmpeg older than 6.0 an output outside the
// MP4 family, which could not hold the rotation (rotation_container, or
// rotation_needs_recode where no MP4 or MOV holds the picture).
Result<queue::JobSpec, TaskError> rotate_copy_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                                  Turn turn, const std::filesystem::path& output,
                                                  const ffmpeg::ToolFacts& facts);

// The picture turned and re-encoded with `encoder`. Refuses a file without a
// picture (no_video) and a side above 4096 (frame_too_big).
Result<queue::JobSpec, TaskError> rotate_recode_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                                    Turn turn, VideoEncoder encoder,
                                                    const std::filesystem::path& output,
                                                    const ffmpeg::ToolFacts& facts);

}  // namespace brova::tasks
