#include "tasks/trim_jobs.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "files/utf8.h"
#include "tasks/smart_numbers.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;

constexpr double kKeyframeSlack = 0.0005;

std::optional<double> keyframe_time(std::string_view line, double start_offset) {
  line = trim_white_space(line);
  std::size_t first_comma = line.find(',');
  auto pts = parse_float(line.substr(0, first_comma));
  if (!pts) return std::nullopt;
  std::size_t last_comma = line.rfind(',');
  std::string_view flags = last_comma == std::string_view::npos ? line : line.substr(last_comma + 1);
  if (flags.empty() || flags[0] != 'K') return std::nullopt;
  double time = *pts - start_offset;
  return time > 0 ? time : 0.0;  // NaN gives 0 too
}

}  // namespace

std::vector<std::string> keyframe_probe_args(const fs::path& input, std::uint32_t stream_index) {
  return {"-v", "error", "-select_streams", std::to_string(stream_index), "-show_entries",
          "packet=pts_time,dts_time,flags", "-of", "csv=p=0", files::lossy_utf8(input.string())};
}

std::vector<double> keyframe_times(std::string_view listing, double start_offset) {
  std::vector<double> times;
  for (std::string_view line : text_lines(listing))
    if (auto time = keyframe_time(line, start_offset)) times.push_back(*time);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

double trim_seek_point(const std::vector<double>& keyframes, double start) {
  if (keyframes.empty()) return start;
  const double limit = start + kKeyframeSlack;
  double seek = keyframes.front();
  for (double time : keyframes) {
    if (time > limit) break;
    seek = time;
  }
  return seek;
}

std::vector<const media::StreamInfo*> audio_streams(const std::vector<media::StreamInfo>& streams) {
  std::vector<const media::StreamInfo*> audio;
  for (const auto& stream : streams)
    if (stream.kind == media::StreamKind::audio) audio.push_back(&stream);
  return audio;
}

Args stream_map_args(const std::vector<media::StreamInfo>& streams, const media::StreamInfo* video) {
  Args args;
  if (video) args.insert(args.end(), {"-map", fmt::format("0:{}", video->index)});
  for (const media::StreamInfo* audio : audio_streams(streams))
    args.insert(args.end(), {"-map", fmt::format("0:{}", audio->index)});
  return args;
}

}  // namespace brova::tasks
