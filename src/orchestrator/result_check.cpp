#include "orchestrator/result_check.h"

#include <algorithm>
#include <cmath>

#include "json/parse.h"
#include "media/analyze.h"
#include "tasks/job_args.h"
#include "tasks/smart_numbers.h"

namespace brova::orchestrator {

using media::AnalysisErrorKind;

namespace {

std::optional<double> seconds(std::string_view text) {
  auto value = tasks::parse_float(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// "HH:MM:SS.fraction", as Matroska's DURATION tag holds it.
std::optional<double> clock_seconds(std::string_view text) {
  auto parts = tasks::split_at(text, ':');
  if (parts.size() != 3) return std::nullopt;
  auto hours = tasks::parse_unsigned(parts[0]);
  auto minutes = tasks::parse_unsigned(parts[1]);
  auto rest = seconds(parts[2]);
  if (!hours || !minutes || !rest) return std::nullopt;
  return static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 + *rest;
}

}  // namespace

OutputProbe output_probe(const AppHandle& app) {
  std::weak_ptr<App> weak = app;
  return [weak](const std::filesystem::path& path) -> OutputLook {
    auto app = weak.lock();
    if (!app) return {Err{media::analysis_error(AnalysisErrorKind::run_failed, "sin aplicación")}, {}};
    // One ffprobe run gives both.
    auto analysed = media::analyze_media_document(app, path.string());
    if (!analysed) return {Err{analysed.error()}, {}};
    return {std::move(analysed->info), read_stream_lengths(analysed->document)};
  };
}

StreamLengths read_stream_lengths(std::string_view document) {
  StreamLengths lengths;
  auto parsed = json::parse(document);
  const json::Value* streams = parsed && parsed->is_object() ? parsed->find("streams") : nullptr;
  if (!streams || !streams->is_array()) return lengths;
  auto text = [](const json::Value* value) -> std::string_view {
    return value && value->is_string() ? std::string_view(value->as_string()) : std::string_view();
  };
  for (const json::Value& stream : streams->as_array()) {
    if (!stream.is_object()) continue;
    const std::string_view kind = text(stream.find("codec_type"));
    std::optional<double>* length = kind == "video" ? &lengths.picture_s
                                    : kind == "audio" ? &lengths.sound_s
                                                      : nullptr;
    if (!length || *length) continue;
    if (auto duration = seconds(text(stream.find("duration")))) {
      *length = duration;
    } else if (const json::Value* tags = stream.find("tags"); tags && tags->is_object()) {
      // Matroska's tag is the stream's end time.
      auto end = clock_seconds(text(tags->find("DURATION")));
      if (end) *length = *end - seconds(text(stream.find("start_time"))).value_or(0.0);
    }
  }
  return lengths;
}

double allowed_shortfall(double asked_s) { return std::max(1.0, asked_s * 0.03); }

std::optional<std::string> output_problem(const OutputAnalysis& output, std::optional<double> asked_s) {
  if (!output) {
    switch (output.error().kind) {
      case AnalysisErrorKind::empty:
      case AnalysisErrorKind::not_media: return "task.error.nothing_left";
      case AnalysisErrorKind::damaged: return "queue.error.corrupt";
      default: return std::nullopt;  // the look failed, not the result
    }
  }
  if (output->streams.empty()) return "task.error.nothing_left";
  const auto written = output->duration_s;
  if (!asked_s || !std::isfinite(*asked_s) || !written || !std::isfinite(*written)) return std::nullopt;
  if (*asked_s - *written > allowed_shortfall(*asked_s)) return "queue.error.corrupt";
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
