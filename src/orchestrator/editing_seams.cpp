#include "orchestrator/editing_seams.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace brova::orchestrator {

// Until the smart-cut planner is wired in, no picture is cut smartly: trims
// re-encode at exact times.
bool smart_cut_possible(const media::MediaInfo&) { return false; }

Result<std::size_t, tasks::TaskError> join_issue_count(const std::vector<media::MediaInfo>& analyses) {
  if (analyses.size() < 2) return Err{tasks::task_error(tasks::TaskErrorKind::too_few)};
  for (const auto& info : analyses) {
    if (!media::picture_stream(info)) return Err{tasks::task_error(tasks::TaskErrorKind::no_video)};
  }
  // Without the join comparison nothing is known to match: the join re-encodes.
  return analyses.size() - 1;
}

Result<SegmentCheck, tasks::TaskError> check_kept_segments(const media::MediaInfo& info,
                                                           const std::vector<tasks::Segment>& keep,
                                                           bool) {
  using tasks::TaskErrorKind;
  if (!info.duration_s || !(*info.duration_s > 0)) return Err{tasks::task_error(TaskErrorKind::unknown_duration)};
  if (keep.empty()) return Err{tasks::task_error(TaskErrorKind::segments_empty)};
  SegmentCheck check;
  for (const auto& segment : keep) {
    if (!std::isfinite(segment.start) || !std::isfinite(segment.end) || segment.start < -0.000001 ||
        segment.end > *info.duration_s + 0.000001) {
      return Err{tasks::task_error(TaskErrorKind::segments_out_of_range)};
    }
    if (segment.end - segment.start < 0.099999) return Err{tasks::task_error(TaskErrorKind::segments_too_short)};
    check.total_s += segment.end - segment.start;
  }
  check.smart = false;
  return check;
}

Result<std::vector<ConvertBlocker>, tasks::TaskError> convert_blockers_of(const media::MediaInfo& info) {
  const auto* video = media::picture_stream(info);
  if (!video) return Err{tasks::task_error(tasks::TaskErrorKind::no_video)};
  std::vector<ConvertBlocker> blockers;
  if (!video->codec || (*video->codec != "h264" && *video->codec != "hevc")) {
    blockers.push_back(ConvertBlocker::video_codec);
  }
  for (const auto& stream : info.streams) {
    if (stream.kind != media::StreamKind::audio) continue;
    const auto& c = stream.codec;
    if (!c || (*c != "aac" && *c != "mp3" && *c != "ac3" && *c != "eac3")) {
      blockers.push_back(ConvertBlocker::audio_codec);
    }
  }
  return blockers;
}

// Until the compress planner is wired in there is no plan, so no size retry.
std::optional<std::uint64_t> compress_video_bitrate(const media::MediaInfo&, std::uint64_t) { return std::nullopt; }

}  // namespace brova::orchestrator

namespace brova::orchestrator {

std::vector<std::string> keyframe_listing_args(const std::string& input, std::uint32_t stream_index) {
  return {"-v", "error", "-select_streams", std::to_string(stream_index), "-show_entries", "packet=pts_time,flags",
          "-of", "csv=p=0", input};
}

std::vector<std::pair<double, double>> parse_keyframe_listing(std::string_view text, double start_time_s) {
  std::vector<std::pair<double, double>> entries;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto comma = line.find(',');
    if (comma == std::string_view::npos || line.substr(comma + 1).find('K') == std::string_view::npos) continue;
    const std::string time(line.substr(0, comma));
    char* parsed_end = nullptr;
    const double t = std::strtod(time.c_str(), &parsed_end);
    if (parsed_end == time.c_str() || !std::isfinite(t)) continue;
    entries.emplace_back(t - start_time_s, 0.0);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace brova::orchestrator
