#pragma once
// ffmpeg's "-progress pipe:1" output: blocks of key=value lines, each closed
// by a "progress" line. The parser takes standard-output chunks that need
// not end at line ends and yields the output position or the end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brova::ffmpeg {

// A position report; no position while ffmpeg has none (N/A) or it was unreadable.
struct Progress {
  std::optional<double> position_s;
  bool operator==(const Progress&) const = default;
};
// The run reported its end ("progress=end").
struct ProgressEnd {
  bool operator==(const ProgressEnd&) const = default;
};
using ProgressEvent = std::variant<Progress, ProgressEnd>;

// One per run.
struct ProgressParser {
  std::optional<std::int64_t> out_time_us;  // last position read
  std::string pending;                      // bytes not yet ended by "\n"
};

// The events of the complete lines now available, in order. Never fails.
std::vector<ProgressEvent> parse_progress_line(ProgressParser& parser, std::string_view chunk);

}  // namespace brova::ffmpeg
