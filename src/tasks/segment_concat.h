#pragma once
// The two jobs that finish a smart cut of several kept pieces: the sound of
// all pieces rendered (and edited) into one file, and the pieces' pictures
// joined by stream copy with that sound laid under them. Pure: no files, no
// processes; the list file travels as the join's auxiliary file.
#include <filesystem>
#include <optional>
#include <vector>

#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "tasks/request.h"
#include "tasks/smart_plan.h"

namespace brova::tasks {

// The first audio stream of every kept piece, joined, with the edit when one
// is given, as AAC in `sound_file`. None when nothing can be rendered (no
// sound, no pieces, no duration, a piece that fails the checks).
std::optional<queue::JobSpec> segments_audio_job(const std::filesystem::path& input, const media::MediaInfo& info,
                                                 const std::vector<Segment>& keep,
                                                 const std::optional<AudioEdit>& edit,
                                                 const std::filesystem::path& sound_file,
                                                 const ffmpeg::ToolFacts& facts);

// The pieces' pictures through the concat demuxer, the sound file's sound,
// cut to `kept_total`, the picture's display rotation restored. With
// `lengths` (one a piece) each piece takes that long in the output, so its
// picture starts where its sound does; without, each takes its file's own
// length. None when the input has no picture or a piece's path cannot be
// written into a concat list as it is (a line break in it).
std::optional<queue::JobSpec> concat_pieces_job(const std::vector<std::filesystem::path>& pieces,
                                                const std::filesystem::path& list_file,
                                                const std::optional<std::filesystem::path>& sound_file,
                                                double kept_total, const media::MediaInfo& info,
                                                const std::filesystem::path& output, const ffmpeg::ToolFacts& facts,
                                                const std::vector<double>& lengths = {});

// The source span a smart piece's picture covers in the output: from its
// first frame on, as long as the piece was asked (`asked`, its end clamped
// to the file), clamped to the file. The pieces then add up to the kept
// total, whatever distance their first frames keep from their starts; the
// last frame of each is shown until the next piece begins. Its sound is
// cut to the same span so that every seam keeps picture and sound together.
Segment smart_piece_span(const SmartCutPlan& plan, const Segment& asked, const media::MediaInfo& info);

}  // namespace brova::tasks
