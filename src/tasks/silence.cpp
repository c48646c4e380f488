/*
 * Finds the silent stretches of a file by running ffmpeg's silencedetect filter and reading its
 * log. scan_silences drives the work: it clamps the options, checks track and duration, runs the
 * command from silencedetect_args, and passes the error output through parse_silences and then
 * pad_silences. Options arrive through read_silence_options and the ranges leave through
 * silence_ranges_json. In the parsing steps a NaN duration stands for an unknown length, though
 * scan_silences itself refuses a file without a positive one.
 */
#include "tasks/silence.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "ffmpeg/args.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/sound_placing.h"
#include "json/record_reader.h"
#include "tasks/job_args.h"

namespace brova::tasks {
namespace {

// The order matters: read_silence_options switches on a field's position in this array.
constexpr json::Field kSilenceFields[] = {
    {"noise_db"}, {"min_silence_s"}, {"margin_s"}, {"track", json::Presence::optional}};
constexpr json::RecordShape kSilenceShape{"struct SilenceOptions", kSilenceFields,
                                          "struct SilenceOptions with 4 elements"};

constexpr std::chrono::seconds kScanLimit{300};
constexpr std::size_t kScanLogLimit = 16'777'216;

// The length in bytes of the "|" or Unicode white-space character that
// begins `text`, 0 when another character (or nothing) does.
std::size_t separator_length(std::string_view text) {
  // Compared as encoded bytes, so a match returns the length of the whole character and the caller
  // never stops in the middle of one.
  static constexpr std::string_view kWideSpaces[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
      "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  if (text.empty()) return 0;
  const char c = text.front();
  if (c == '|' || c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// from_chars does not accept a leading plus, so one is removed first. The whole text must be a
// number: "3.5" is read, "3.5s" gives nullopt. It also accepts "nan", which is why parse_silences
// tests for it.
std::optional<double> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<SilenceOptions> read_silence_options(const json::Value& value) {
  SilenceOptions options;
  auto status = json::read_record(value, kSilenceShape, [&](std::size_t field, const json::Value& v) -> Status<> {
    switch (field) {
      case 0: return json::assign(options.noise_db, json::read_f64(v));
      case 1: return json::assign(options.min_silence_s, json::read_f64(v));
      case 2: return json::assign(options.margin_s, json::read_f64(v));
      // Field 3, the only optional one; without it the scan takes the first audio stream.
      default: return json::assign(options.track, json::read_optional(v, json::read_u32));
    }
  });
  if (!status) return err(status.error());
  return options;
}

std::vector<std::string> silencedetect_args(const files::ToolInput& input, const SilenceOptions& options) {
  // silencedetect reports at info level, so a quieter setting would leave nothing to parse.
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-v", "info"};
  append_args(args, ffmpeg::input_args(input));
  // The track counts audio streams only: 1 means the second sound stream, whatever its index in
  // the file.
  append_args(args, {"-map", "0:a:" + std::to_string(options.track.value_or(0)), "-af",
                     // A stretch without any sound packet is silence too, though no
                     // sample of it reaches the detector unless it is filled in.
                     ffmpeg::sound_by_time() + ",silencedetect=noise=" + ffmpeg::format_arg_number(options.noise_db) +
                         "dB:d=" + ffmpeg::format_arg_number(options.min_silence_s),
                     "-f", "null", "-"});
  return args;
}

// Returns the first word after the marker as a number. For "silence_end: 5.2 | silence_duration:
// 1.3" and the marker "silence_end:", the space is skipped, the word stops at the next separator
// and the result is 5.2. An empty marker, a missing one or a word that is no number gives nullopt.
std::optional<double> number_after_marker(std::string_view line, std::string_view marker) {
  if (marker.empty()) return std::nullopt;
  auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto piece = line.substr(at + marker.size());
  // Where the marker occurs twice in a line, only the text between the two is read.
  if (auto next = piece.find(marker); next != std::string_view::npos) piece = piece.substr(0, next);
  while (const auto skip = separator_length(piece)) piece.remove_prefix(skip);
  std::size_t end = 0;
  while (end < piece.size() && separator_length(piece.substr(end)) == 0) ++end;
  if (end == 0) return std::nullopt;
  return parse_decimal(piece.substr(0, end));
}

std::vector<SilenceRange> parse_silences(std::string_view log, double duration) {
  std::vector<SilenceRange> ranges;
  bool open = false;
  double open_start = 0;
  auto cut_to_duration = [&](double end) { return std::isnan(duration) ? end : std::min(end, duration); };
  while (!log.empty()) {
    auto newline = log.find('\n');
    auto line = log.substr(0, newline);
    log = newline == std::string_view::npos ? std::string_view() : log.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (auto start = number_after_marker(line, "silence_start:")) {
      open = true;
      open_start = std::isnan(*start) ? 0.0 : std::max(*start, 0.0);
    } else if (auto end = number_after_marker(line, "silence_end:")) {
      // An end with no open start is ignored, as its beginning is unknown.
      if (open) ranges.push_back({open_start, cut_to_duration(*end)});
      open = false;
    }
  }
  // A silence still open when the log ends runs to the end of the file.
  if (open) ranges.push_back({open_start, duration});
  // The negated comparison also drops ranges with a NaN bound, such as an open silence in a file
  // of unknown duration; `r.end <= r.start` would keep them.
  std::erase_if(ranges, [](const SilenceRange& r) { return !(r.end > r.start); });
  return ranges;
}

std::vector<SilenceRange> pad_silences(const std::vector<SilenceRange>& ranges, double margin, double duration) {
  std::vector<SilenceRange> narrowed;
  for (const auto& range : ranges) {
    SilenceRange r{std::max(range.start + margin, 0.0),
                   std::isnan(duration) ? range.end - margin : std::min(range.end - margin, duration)};
    if (r.end - r.start >= 0.1) narrowed.push_back(r);
  }
  return narrowed;
}

// Values out of range are moved to the nearest limit instead of refused: a noise level of -80
// becomes -60.
SilenceOptions clamp_silence_options(SilenceOptions options) {
  options.noise_db = std::clamp(options.noise_db, -60.0, -20.0);
  options.min_silence_s = std::clamp(options.min_silence_s, 0.2, 2.0);
  options.margin_s = std::clamp(options.margin_s, 0.0, 0.5);
  return options;
}

Result<std::vector<SilenceRange>> scan_silences(const AppHandle& app, const media::MediaFile& file,
                                                const media::MediaInfo& info, SilenceOptions options) {
  const auto audio_streams = std::count_if(info.streams.begin(), info.streams.end(), [](const auto& s) {
    return s.kind == media::StreamKind::audio;
  });
  if (audio_streams == 0) return err(std::string("task.silence.no_audio"));
  options = clamp_silence_options(options);
  // The track is a position among the audio streams, so their count is its bound.
  if (options.track && *options.track >= static_cast<std::uint64_t>(audio_streams))
    return err(std::string("task.silence.failed"));
  // Written as a negated comparison so that NaN is refused along with zero and negative lengths.
  if (!info.duration_s || !(*info.duration_s > 0)) return err(std::string("task.error.unknown_duration"));
  const double duration = *info.duration_s;

  auto runner = ffmpeg::ffmpeg_runner(app);
  const auto args = silencedetect_args(file.tool_input(), options);
  auto run = ffmpeg::run_process(ffmpeg::RunSpec{kScanLimit, runner, "ffmpeg", args, kScanLogLimit});
  if (!run) return err(std::string("task.silence.failed"));  // never started: nothing to log
  // The log of a failed or stopped run may be cut short, and parse_silences would stretch an open
  // silence to the end of the file, so its text is logged but not parsed.
  if (run->timed_out || run->exit_code != 0) {
    runner.log("ffmpeg (silencios)", args, run->stderr_text);
    return err(std::string("task.silence.failed"));
  }
  return pad_silences(parse_silences(run->stderr_text, duration), options.margin_s, duration);
}

json::Value silence_ranges_json(const std::vector<SilenceRange>& ranges) {
  json::Value list = json::Value::array({});
  for (const auto& r : ranges) list.push(json::Value::object({{"start", r.start}, {"end", r.end}}));
  return list;
}

}  // namespace brova::tasks
