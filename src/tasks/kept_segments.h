#pragma once
// Kept pieces of one file joined into one output in a single re-encoding
// run, optionally with the file's own sound edited (muted, pieces moved to
// other times, a gain): the checks on the pieces, the filter graphs, and the
// jobs of trim_segments and compress_cut. Pure: no files, no processes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "settings/video_encoder.h"
#include "tasks/audio_edit_mode.h"
#include "tasks/compress_plan.h"
#include "tasks/request.h"
#include "tasks/smart_plan.h"
#include "tasks/task_error.h"

namespace brova::tasks {

// The kept total (the lengths summed in order), or the first piece's
// failure: unknown_duration, segments_empty, segments_out_of_range,
// segments_too_short (under 0.099999 s).
Result<double, TaskError> validate_segments(const media::MediaInfo& info, const std::vector<Segment>& keep);

// The pieces in time order, those that overlap joined into one (touching
// ones stay apart), as the page sends them: any list is then cut in one pass
// of each stream. A list with a piece that is not a finite stretch forward is
// left as it is, for the checks to refuse it with its key.
void order_segments(std::vector<Segment>& keep);
// The kept pieces of a trim_segments or compress_cut request, ordered.
void order_request_segments(TaskRequest& request);

// Whether the pieces can be cut smartly: valid pieces of a picture the
// smart cut can continue, with at most one audio stream.
Result<bool, TaskError> check_segments(const media::MediaInfo& info, const std::vector<Segment>& keep);

// Every piece's plan, or none as soon as one piece has none.
std::optional<std::vector<SmartCutPlan>> collect_smart_plans(std::vector<std::optional<SmartCutPlan>> plans);

// Added to every time taken from the input's time line (the file's start time).
double start_offset(const media::MediaInfo& info);
// Positions for "[0:v:" and "[0:a:": the stream's place among the streams of its kind.
std::optional<std::uint32_t> kind_position(const media::MediaInfo& info, const media::StreamInfo* stream);

struct PicturePart {
  std::uint32_t position = 0;  // of the picture among the video streams
  std::string chain;           // applied to each piece's picture; may be empty
  std::string head;            // applied before the cut, with its comma (fine_picture_times)
};

// A kept sound stream: its place among the audio streams (for "[0:a:") and
// its sample rate as analysed (0 when unknown).
struct SoundPart {
  std::uint32_t position = 0;
  std::uint32_t sample_rate = 0;
};

// The kept sound streams of `positions`, with their sample rates.
std::vector<SoundPart> sound_parts(const media::MediaInfo& info, const std::vector<std::uint32_t>& positions);

// Where each piece's sound comes from. `trims`: one trim per piece, each
// given the whole stream. ffmpeg hands every frame to every trim and, for
// each, looks over the whole graph for work, so the cost grows with the
// square of the pieces (400 pieces of a 20-minute sound: 9 times a plain
// re-encode). `split`: one "asegment" filter per sound cuts it at every
// piece's start and end, handing each frame to the one piece that holds it,
// sample-exactly as atrim cuts; the stretches between the pieces end in a
// null sink. It needs the pieces in time order without overlaps. The
// splitter counts samples from 0 where the trims read timestamps, so each
// sound is first shifted to start at the file's start and made whole from
// there (silence before a late first sample, as each trimmed piece's sound
// is made whole from its start), and cut at the very samples atrim would
// cut: this needs each sound's sample rate. Either way each piece's sound is
// exactly as long as the piece. The picture of pieces in time order is
// taken in one pass of a select filter, each frame moved to its piece's
// place in the output (a piece's first frame keeps its distance from the
// piece's start, where its sound starts); pieces out of order are trimmed
// one by one and joined, each then running to the end of its last frame.
enum class PieceSource { trims, split };

// `split` for many pieces (16 or more) in time order whose sounds all have a
// known sample rate, else `trims`.
PieceSource piece_source(const std::vector<Segment>& keep, double offset, const std::vector<SoundPart>& sounds);

// Takes every piece (picture and each listed sound) from its source and
// concatenates them into "[outv]" ("[cv]" then `post_filter` when one is
// given) and "[outa<j>]"; the source piece_source chooses, unless given.
std::string segments_graph(const std::vector<Segment>& keep, double offset, const std::optional<PicturePart>& picture,
                           const std::vector<SoundPart>& sounds, std::string_view post_filter);
std::string segments_graph(const std::vector<Segment>& keep, double offset, const std::optional<PicturePart>& picture,
                           const std::vector<SoundPart>& sounds, std::string_view post_filter, PieceSource source);

// Where the joined sound is silenced because a moved piece left from there
// or plays there: output times, sorted and merged.
std::vector<Range> moved_mute_ranges(const std::vector<Segment>& keep, const std::vector<MovedAudio>& moved);

// The edit of the joined sound `input_label`: muted stretches, moved pieces
// mixed back in at their times, the gain, cut to the kept total.
std::string audio_edit_graph(const AudioEdit& edit, const std::vector<Segment>& keep, double offset,
                             std::uint32_t audio_position, double kept_total, std::string_view input_label,
                             std::string_view output_label);

// trim_segments: the picture re-encoded with `encoder` (given whenever the
// input has a picture), or sound only.
Result<queue::JobSpec, TaskError> segments_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                               const std::vector<Segment>& keep, AudioEditMode mode,
                                               const std::optional<AudioEdit>& edit,
                                               std::optional<VideoEncoder> encoder,
                                               const std::filesystem::path& output, const ffmpeg::ToolFacts& facts);

// compress_cut: picture and sound at the plan's rates; without `keep` the
// whole file is the one piece.
Result<queue::JobSpec, TaskError> compress_cut_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                                   const CompressPlan& plan,
                                                   const std::optional<std::vector<Segment>>& keep,
                                                   AudioEditMode mode, const std::optional<AudioEdit>& edit,
                                                   VideoEncoder encoder, const std::filesystem::path& output,
                                                   const ffmpeg::ToolFacts& facts);

// The arguments that open the input so that its own timestamps reach the
// trim filters (the graphs add the start offset): "-copyts", "-i", input.
std::vector<std::string> timeline_input_args(const std::filesystem::path& input);

}  // namespace brova::tasks
