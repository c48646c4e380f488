#pragma once
// A task's output is looked at before the task may call itself done: a file
// without any stream is an empty result, and one much shorter than the task
// asked for comes from a damaged or cut-off input (ffmpeg stops at the first
// missing piece and still exits with success).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/result.h"
#include "media/analysis_error.h"
#include "media/media_info.h"

namespace brova::orchestrator {

using OutputAnalysis = Result<media::MediaInfo, media::AnalysisError>;
// Analyses a written output; none in harnesses that do not look.
using OutputProbe = std::function<OutputAnalysis(const std::filesystem::path&)>;

// The analysis of the program's own tools, through a weak handle.
OutputProbe output_probe(const AppHandle& app);

// How much shorter than asked an output may be: container and stream
// lengths differ by a frame or an audio packet, never by this much.
double allowed_shortfall(double asked_s);

// The failure key of an output, or nothing when it is sound or cannot be
// judged (the analysis itself failed to run, or nothing was asked).
std::optional<std::string> output_problem(const OutputAnalysis& output, std::optional<double> asked_s);

}  // namespace brova::orchestrator
