#pragma once
// A task's output is looked at before the task may call itself done: a file
// without any stream is an empty result, and one much shorter than the task
// asked for comes from a damaged or cut-off input (ffmpeg stops at the first
// missing piece and still exits with success).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "media/analysis_error.h"
#include "media/media_info.h"

namespace brova::orchestrator {

using OutputAnalysis = Result<media::MediaInfo, media::AnalysisError>;

// How long a file's picture and sound run, as its first video and first
// audio stream say (none where a stream is missing or gives no length).
struct StreamLengths {
  std::optional<double> picture_s;
  std::optional<double> sound_s;
  bool operator==(const StreamLengths&) const = default;
};

// What a look at a written file finds.
struct OutputLook {
  OutputAnalysis analysis;
  StreamLengths lengths;
};
// Looks at a written output (or a task's input); none in harnesses that do not look.
using OutputProbe = std::function<OutputLook(const std::filesystem::path&)>;

// The analysis and stream lengths of the program's own tools, through a weak handle.
OutputProbe output_probe(const AppHandle& app);

// The lengths an analysis's ffprobe document gives: each stream's duration,
// else its Matroska end time ("DURATION" tag) less its start.
StreamLengths read_stream_lengths(std::string_view document);

// How much shorter than asked an output may be: container and stream
// lengths differ by a frame or an audio packet, never by this much.
double allowed_shortfall(double asked_s);

// The failure key of an output, or nothing when it is sound or cannot be
// judged (the analysis itself failed to run, or nothing was asked).
std::optional<std::string> output_problem(const OutputAnalysis& output, std::optional<double> asked_s);

// Whether the sound lasts about as long as the picture.
bool sound_runs_whole(const StreamLengths& lengths);

// The failure key of an output whose sound stops much earlier than its
// picture although the input's sound runs as long as its own picture;
// nothing where either cannot be judged.
std::optional<std::string> sound_problem(const StreamLengths& output, const StreamLengths& input);

}  // namespace brova::orchestrator
