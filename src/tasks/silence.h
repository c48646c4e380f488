#pragma once
// Finding the silences of a recording: the options the trim page sends, the
// ffmpeg "silencedetect" command line over one audio track, reading the
// filter's log lines into ranges, and narrowing the ranges by a margin.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "json/value.h"
#include "media/file_checks.h"
#include "media/media_info.h"

namespace brova::tasks {

struct SilenceOptions {
  double noise_db = 0;       // level under which sound counts as silence
  double min_silence_s = 0;  // shortest silence the filter reports
  double margin_s = 0;       // sound kept on each side of a silence
  std::optional<std::uint32_t> track;  // among the audio streams only; none: 0
};

struct SilenceRange {
  double start = 0;
  double end = 0;
  bool operator==(const SilenceRange&) const = default;
};

// An object with "noise_db", "min_silence_s", "margin_s" (required numbers)
// and "track" (optional), or an array of exactly those four; else the JSON
// reader's message.
Result<SilenceOptions> read_silence_options(const json::Value& value);

// The 13 arguments of the scan (the null muxer: nothing is written).
std::vector<std::string> silencedetect_args(const files::ToolInput& input, const SilenceOptions& options);

// The number that follows the first `marker` in `line` (up to white space,
// "|" or a second marker), when it parses.
std::optional<double> number_after_marker(std::string_view line, std::string_view marker);

// The ranges the filter reported in `log`, in order; an open silence at the
// end runs to `duration`, ends past it are cut to it (unless it is NaN).
std::vector<SilenceRange> parse_silences(std::string_view log, double duration);

// Each range narrowed by `margin` on both sides and kept when at least
// 0.1 s remain; never merged or reordered.
std::vector<SilenceRange> pad_silences(const std::vector<SilenceRange>& ranges, double margin, double duration);

// Clamps the options into the ranges the scan accepts.
SilenceOptions clamp_silence_options(SilenceOptions options);

// The whole scan of one file as the silence_scan command answers it: the
// narrowed ranges, or the locale key of the refusal ("task.silence.no_audio",
// "task.silence.failed", "task.error.unknown_duration"). Runs ffmpeg (up to
// 300 s) on the file through its descriptor, so never on the event-loop thread.
Result<std::vector<SilenceRange>> scan_silences(const AppHandle& app, const media::MediaFile& file,
                                                const media::MediaInfo& info, SilenceOptions options);

// [{"start":…,"end":…},…]
json::Value silence_ranges_json(const std::vector<SilenceRange>& ranges);

}  // namespace brova::tasks
