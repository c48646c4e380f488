#include "orchestrator/result_check.h"

#include <algorithm>
#include <cmath>

#include "orchestrator/prepare.h"

namespace brova::orchestrator {

using media::AnalysisErrorKind;

OutputProbe output_probe(const AppHandle& app) {
  std::weak_ptr<App> weak = app;
  return [weak](const std::filesystem::path& path) -> OutputAnalysis {
    auto app = weak.lock();
    if (!app) return Err{media::analysis_error(AnalysisErrorKind::run_failed, "sin aplicación")};
    return analyze_input(app, path);
  };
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

}  // namespace brova::orchestrator
