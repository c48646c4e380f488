#pragma once
#include <filesystem>
// What the orchestrator asks of the editing builders beyond build_task_job:
// whether a picture can be cut smartly, the join comparison, the kept-pieces
// check, the convert blockers and the compress plan. One place, so that the
// editing layer's own functions are wired in here and nowhere else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "media/media_info.h"
#include "tasks/convert_jobs.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::orchestrator {

// Whether the file's main picture has a codec the smart cut can continue.
bool smart_cut_possible(const media::MediaInfo& info);
// Whether a smart cut of the file may also be written to `output`: MPEG-TS
// cannot join re-encoded HEVC pieces to copied ones (their parameter sets
// clash and the copied pictures no longer decode).
bool smart_cut_fits_output(const media::MediaInfo& info, const std::filesystem::path& output);

// Whether the join's files go through by stream copy (nothing differs from
// the first file and the picture is not GIF; always for sound only), or
// too_few / no_video.
Result<bool, tasks::TaskError> join_by_copy(const std::vector<media::MediaInfo>& analyses);

// The kept-pieces check: the kept total and whether every piece can be cut smartly.
struct SegmentCheck {
  double total_s = 0;
  bool smart = false;
};
Result<SegmentCheck, tasks::TaskError> check_kept_segments(const media::MediaInfo& info,
                                                           const std::vector<tasks::Segment>& keep,
                                                           bool forced_exact);

using ConvertBlocker = tasks::ConvertBlocker::Kind;
Result<std::vector<ConvertBlocker>, tasks::TaskError> convert_blockers_of(const media::MediaInfo& info);

// The video bit rate (bits per second) of the plan a compress or
// compress_cut request is built with, as the size retry starts from it; none
// for other kinds and when the request gets no plan.
std::optional<std::uint64_t> compress_video_bitrate(const tasks::TaskRequest& request, const media::MediaInfo& info);

}  // namespace brova::orchestrator

