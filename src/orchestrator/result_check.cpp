#include "orchestrator/result_check.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/analyze.h"

namespace brova::orchestrator {

using media::AnalysisErrorKind;

namespace {

bool usable(const std::optional<double>& seconds) { return seconds && std::isfinite(*seconds); }

// The picture or sound of `info` is the part an output is judged by.
std::optional<double> length_of(const media::StreamInfo* stream) {
  return stream ? stream->duration_s : std::nullopt;
}

}  // namespace

StreamLengths stream_lengths(const media::MediaInfo& info) {
  return {length_of(media::picture_stream(info)), length_of(media::preferred_audio_stream(info))};
}

OutputProbe output_probe(const AppHandle& app) {
  std::weak_ptr<App> weak = app;
  return [weak](const std::filesystem::path& path) -> OutputLook {
    auto app = weak.lock();
    if (!app) return {Err{media::analysis_error(AnalysisErrorKind::run_failed, "sin aplicación")}, {}};
    auto analysed = media::analyze_media(app, path.string());
    if (!analysed) return {Err{analysed.error()}, {}};
    StreamLengths lengths = stream_lengths(*analysed);
    return {std::move(*analysed), lengths};
  };
}

AskedLengths asked_lengths(const std::vector<KeptSpan>& spans, const StreamLengths& input, KeptStreams kept) {
  if (spans.empty()) return {};
  constexpr double kNoEnd = std::numeric_limits<double>::infinity();
  // How far the kept streams run in the input; without a known length, as
  // far as asked.
  double runs = -kNoEnd;
  auto keep = [&](const std::optional<double>& length) {
    if (usable(length)) runs = std::max(runs, *length);
  };
  if (kept != KeptStreams::sound) keep(input.picture_s);
  if (kept != KeptStreams::picture) keep(input.sound_s);
  if (runs == -kNoEnd) runs = kNoEnd;
  // The part of the spans before `until`.
  auto kept_until = [&](double until) -> std::optional<double> {
    double total = 0;
    for (const KeptSpan& span : spans) {
      const double end = std::min(span.end, until);
      if (end > span.start) total += end - span.start;
    }
    return std::isfinite(total) ? std::optional(total) : std::nullopt;
  };
  AskedLengths asked{kept_until(runs), std::nullopt, std::nullopt};
  if (kept != KeptStreams::sound && usable(input.picture_s)) asked.picture_s = kept_until(*input.picture_s);
  if (kept != KeptStreams::picture && usable(input.sound_s)) asked.sound_s = kept_until(*input.sound_s);
  return asked;
}

double allowed_shortfall(double asked_s) { return std::max(1.0, asked_s * 0.03); }

std::optional<std::string> output_problem(const OutputLook& output, const AskedLengths& asked) {
  const OutputAnalysis& analysis = output.analysis;
  if (!analysis) {
    switch (analysis.error().kind) {
      case AnalysisErrorKind::empty:
      case AnalysisErrorKind::not_media: return "task.error.nothing_left";
      case AnalysisErrorKind::damaged: return "queue.error.corrupt";
      default: return std::nullopt;  // the look failed, not the result
    }
  }
  if (analysis->streams.empty()) return "task.error.nothing_left";
  auto short_of = [](const std::optional<double>& wanted, const std::optional<double>& written) {
    return usable(wanted) && usable(written) && *wanted - *written > allowed_shortfall(*wanted);
  };
  // A picture asked for that holds no frame (a range shorter than a frame)
  // leaves at most a sliver of sound: nothing of what was asked.
  if (usable(asked.picture_s) && !media::picture_stream(*analysis) && !short_of(asked.picture_s, 0.0))
    return "task.error.nothing_left";
  // A stream kept for more than a moment that the result lacks (a rotation
  // that came out as sound alone) is a broken result, whatever its length.
  auto lacks = [](const std::optional<double>& wanted, const media::StreamInfo* written) {
    return !written && usable(wanted) && *wanted > allowed_shortfall(*wanted);
  };
  if (lacks(asked.picture_s, media::picture_stream(*analysis)) ||
      lacks(asked.sound_s, media::preferred_audio_stream(*analysis)))
    return "queue.error.corrupt";
  // A picture that stops early is a cut-off input even where the sound
  // carries the file's length on.
  if (short_of(asked.whole_s, analysis->duration_s) || short_of(asked.picture_s, output.lengths.picture_s))
    return "queue.error.corrupt";
  return std::nullopt;
}

bool sound_runs_whole(const StreamLengths& lengths) {
  return lengths.picture_s && lengths.sound_s &&
         *lengths.picture_s - *lengths.sound_s <= allowed_shortfall(*lengths.picture_s);
}

std::optional<std::string> sound_problem(const StreamLengths& output, const StreamLengths& input) {
  if (!sound_runs_whole(input) || !output.picture_s || !output.sound_s) return std::nullopt;
  if (sound_runs_whole(output)) return std::nullopt;
  return "queue.error.corrupt";
}

}  // namespace brova::orchestrator
