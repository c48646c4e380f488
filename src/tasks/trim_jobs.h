#pragma once
// The key-frame listing trims rest on, the stream selection shared by the
// trim, smart-cut and rotation jobs, and the one ffmpeg run of a trim.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ffmpeg/args.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "settings/video_encoder.h"
#include "tasks/task_error.h"

namespace brova::tasks {

// ffprobe arguments listing "pts_time,dts_time,flags" of one stream's packets.
ffmpeg::ProbeCommand keyframe_probe_args(const files::ToolInput& input, std::uint32_t stream_index);

// The key-frame times of a listing: seconds from the file's start (never
// below 0), ascending, without duplicates. Unreadable lines are skipped.
std::vector<double> keyframe_times(std::string_view listing, double start_offset);

// Where a trim starting at `start` seeks: the last key frame at or before it
// (0.0005 s of slack), the first key frame when all lie after it, or `start`
// when no key frame is known.
double trim_seek_point(const std::vector<double>& keyframes, double start);

// Seconds of one packet of a copied sound; 0 where packets vary (Vorbis) or
// the codec is not known here.
double sound_packet_seconds(const media::StreamInfo& stream);

// The longest of sound_packet_seconds over the audio streams of a list.
double longest_sound_packet(const std::vector<media::StreamInfo>& streams);

// The audio streams of a list, in stream order.
std::vector<const media::StreamInfo*> audio_streams(const std::vector<media::StreamInfo>& streams);
// Their codecs, in the same order.
std::vector<std::optional<std::string>> sound_codecs(const media::MediaInfo& info);

// An MPEG program stream leaves out the display times of some pictures,
// which the MP4 family works out itself but Matroska must be given ("unknown
// timestamp"): into Matroska, ffmpeg fills them in from the pictures' order
// as it reads the file. Goes before the file's "-i".
ffmpeg::Args filled_times_args(const media::MediaInfo& info, const std::filesystem::path& output);

// "-map 0:<video>" (when given) then "-map <sound_input>:<audio>" per audio stream.
ffmpeg::Args stream_map_args(const std::vector<media::StreamInfo>& streams, const media::StreamInfo* video,
                             std::size_t sound_input = 0);

// A trim by stream copy from the key frame at or before `start`. Without a
// picture, the sound's packets nearest the start and the end, or, for a
// lossless sound, the very samples encoded again in its own codec. Refuses
// a bad range with invalid_range.
Result<queue::JobSpec, TaskError> trim_copy_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                                const std::vector<double>& keyframes, double start, double end,
                                                const std::filesystem::path& output);

// A trim exact to `start`, the picture re-encoded with `encoder` and decoded
// from the key frame before it (from 30 s before it when no key frame is
// known), the sound from `sound_from` where it is given (see
// exact_range_input). Refuses a bad range, a file without a picture
// (no_video) and a side above 4096 (frame_too_big).
Result<queue::JobSpec, TaskError> trim_recode_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                                  const std::vector<double>& keyframes, double start, double end,
                                                  VideoEncoder encoder, const std::filesystem::path& output,
                                                  const ffmpeg::ToolFacts& facts,
                                                  std::optional<double> sound_from = std::nullopt);

// Where a cut exact to `start` seeks: the key frame at or before it, or at
// or before 0.3 s before it where there is sound (30 s before it when no
// key frame is known; 0 for a start before the first key frame).
double exact_range_seek(const media::MediaInfo& info, const std::vector<double>& keyframes, double start);

// The input part of a cut exact to `start`, `length` long: decoded from
// `exact_range_seek`, the frames before the start dropped after the input.
// Shared by every route that re-encodes one range, so each keeps the same
// frames. Run on by `run_on` seconds past the range for encoders that need
// input past its end (each stream then ends in a filter of its own). With
// `sound_from` before the seek (`sound_read_start`), the sound is read from
// there by an input of its own and brought onto the picture's times.
struct ExactRangeInput {
  ffmpeg::Args args;
  // Where the range lies on the filters' time line.
  double filter_start = 0;
  double picture_end = 0;  // just short of the frame at the end, which belongs to what follows
  double sound_end = 0;
  // The input the sound streams are mapped from.
  std::size_t sound_input = 0;
  // Filters after the placing that bring sound read apart onto the
  // picture's times; empty when it is read with the picture.
  std::string sound_onto_picture;
};
ExactRangeInput exact_range_input(const std::filesystem::path& input, const media::MediaInfo& info,
                                  const std::vector<double>& keyframes, double start, double length, double run_on,
                                  std::optional<double> sound_from = std::nullopt);

// The filters of a sound stream of `range`: laid on its timestamps (the
// one placing rule), then on the picture's times.
std::string placed_range_sound(const ExactRangeInput& range);

// Output options that keep every re-encoded frame of `info`'s picture at
// its own time.
ffmpeg::Args own_frame_times_args(const media::MediaInfo& info, const ffmpeg::ToolFacts& facts);

// The time base pictures are timed in where their own is too coarse.
inline constexpr const char* kFinePictureTimeBase = "1/90000";

// A decoded picture timed in a time base fine enough to cut between its
// frames where its own counts whole frames, as the head of a "-vf" chain
// with its comma; empty where its own is fine.
std::string fine_picture_times(const media::MediaInfo& info);
// The same for a graph that joins pieces, in a fine time base of its own.
ffmpeg::Args joined_frame_times_args(const media::MediaInfo& info);

// The largest picture side a re-encode accepts.
inline constexpr std::uint32_t kMaxEncodeSide = 4096;

}  // namespace brova::tasks
