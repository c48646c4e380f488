#pragma once
// The ffmpeg runs of one smart cut: the re-encoded head and tail, the
// stream-copied middle, the copied sound and the concatenation of the
// pieces. Every builder returns a queue job or nothing; the runner queues
// them in order and hands each one the paths the earlier jobs really wrote.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/args.h"
#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "settings/video_encoder.h"
#include "tasks/smart_plan.h"

namespace brova::tasks {

// The temporary files of one smart cut, beside the output.
struct SmartCutPaths {
  std::filesystem::path head;   // re-encoded head
  std::filesystem::path copy;   // stream-copied middle
  std::filesystem::path tail;   // re-encoded tail
  std::filesystem::path audio;  // copied sound of the range
  std::filesystem::path list;   // ffconcat list (an auxiliary file of the concatenation)
  // framecrc texts of the seam check: the output's start, then each window
  std::vector<std::filesystem::path> checks;
  std::filesystem::path sound_check;  // decoded sound of the check (output's and source's)
  bool operator==(const SmartCutPaths&) const = default;
};

// An encoder the head and tail may be made with, named as ffmpeg names it.
enum class SmartCutEncoder {
  h264_nvenc,
  h264_qsv,
  h264_amf,
  libopenh264,
  libx264,  // the H.264 software encoder where ffmpeg lacks libopenh264
  hevc_nvenc,
  hevc_amf,
  hevc_qsv,
  libkvazaar,
  libx265,  // the HEVC software encoder where ffmpeg lacks libkvazaar
};

// The ffmpeg name of the encoder ("libx265" and so on), as the task's record shows it.
std::string_view smart_cut_encoder_name(SmartCutEncoder encoder);

// "<stem>.brova-tmp.head.mp4" and so on (the stem shortened where a name
// would not fit), in the output's folder.
SmartCutPaths smart_cut_temp_paths(const std::filesystem::path& output);

// The encoders that can reproduce `codec_class`, in the candidates' order;
// the software ones are those this ffmpeg has.
std::vector<SmartCutEncoder> smart_cut_encoders(CodecClass codec_class, const std::vector<VideoEncoder>& candidates,
                                                const ffmpeg::ToolFacts& facts);

// "-video_track_timescale" (and the HEVC sample tag) so every piece shares
// the source's time base.
ffmpeg::Args timescale_args(std::int64_t tb_den, CodecClass codec_class);

// Re-encodes the frames [first, end) decoded from `seek` (seconds relative
// to the file's start). The head is (head_start, cut_start, copy_start); the
// tail is (tail_seek, copy_end, end).
std::optional<queue::JobSpec> reencode_segment(const std::filesystem::path& input, const media::MediaInfo& info,
                                               const SmartCutPlan& plan, SmartCutEncoder encoder, double seek,
                                               double first, double end, const std::filesystem::path& output,
                                               const ffmpeg::ToolFacts& facts);

// Copies the plan's middle packets, their timestamps starting at 0.
std::optional<queue::JobSpec> copy_segment(const std::filesystem::path& input, const media::MediaInfo& info,
                                           const SmartCutPlan& plan, const std::filesystem::path& output);

// The pieces of a cut in one job: the copied middle (the job's output,
// `paths.copy`) and, in side runs at the same time, with `with_sound` the
// sound of the range (when the input has any), the head and the tail (when
// the plan has them). The head, tail and sound are written
// straight to their paths, which must be names nothing holds. Nothing when a
// piece cannot be built.
std::optional<queue::JobSpec> smart_cut_pieces_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                                   const SmartCutPlan& plan, SmartCutEncoder encoder,
                                                   const SmartCutPaths& paths, bool with_sound,
                                                   const ffmpeg::ToolFacts& facts);

// Appends one piece (and its duration) to an ffconcat text by the rule of
// append_concat_file. False, with nothing appended, for a path it refuses.
bool write_concat_list(std::string& text, const std::filesystem::path& piece, std::optional<double> duration);

// Joins the pieces named in `paths` into `output` (the list is an auxiliary
// file of the job); none when a piece's path cannot go into the list.
std::optional<queue::JobSpec> smart_cut_concat(const media::MediaInfo& info, const SmartCutPlan& plan,
                                               const SmartCutPaths& paths, const std::filesystem::path& output,
                                               bool with_audio, const ffmpeg::ToolFacts& facts);

}  // namespace brova::tasks
