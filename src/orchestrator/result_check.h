#pragma once
// A task's output is looked at before the task may call itself done: a file
// without any stream is an empty result, and one whose picture or whole
// length is much shorter than the task asked for comes from a damaged or
// cut-off input (ffmpeg stops at the first missing piece and still exits
// with success).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "media/analysis_error.h"
#include "media/media_info.h"

namespace brova::orchestrator {

using OutputAnalysis = Result<media::MediaInfo, media::AnalysisError>;

// How long a file's picture and sound run, as its picture stream and its
// preferred sound stream say (none where a stream is missing or gives no
// length).
struct StreamLengths {
  std::optional<double> picture_s;
  std::optional<double> sound_s;
  bool operator==(const StreamLengths&) const = default;
};
StreamLengths stream_lengths(const media::MediaInfo& info);

// What a look at a written file finds.
struct OutputLook {
  OutputAnalysis analysis;
  StreamLengths lengths;
};
// Looks at a written output; none in harnesses that do not look.
using OutputProbe = std::function<OutputLook(const std::filesystem::path&)>;

// The analysis and stream lengths of the program's own tools, through a weak handle.
OutputProbe output_probe(const AppHandle& app);

// Which of its input's streams a task's result holds.
enum class KeptStreams { picture_and_sound, picture, sound };

// A stretch of the input a task keeps, at the input's times.
struct KeptSpan {
  double start = 0;
  double end = 0;
};

// What a result must about reach: the spans asked, each only as far as the
// kept streams run in the input (a sound that ends before its picture
// leaves an extract short, a sound that outlasts it a mute), and as far as
// the picture, or the sound, runs where the result keeps it.
struct AskedLengths {
  std::optional<double> whole_s;
  std::optional<double> picture_s;
  std::optional<double> sound_s;
};
AskedLengths asked_lengths(const std::vector<KeptSpan>& spans, const StreamLengths& input, KeptStreams kept);

// How much shorter than asked an output may be: container and stream
// lengths differ by a frame or an audio packet, never by this much.
double allowed_shortfall(double asked_s);

// The failure key of an output, or nothing when it is sound or cannot be
// judged (the analysis itself failed to run, or nothing was asked).
std::optional<std::string> output_problem(const OutputLook& output, const AskedLengths& asked);

// Whether the sound lasts about as long as the picture.
bool sound_runs_whole(const StreamLengths& lengths);

// The failure key of an output whose sound stops much earlier than its
// picture although the input's sound runs as long as its own picture;
// nothing where either cannot be judged.
std::optional<std::string> sound_problem(const StreamLengths& output, const StreamLengths& input);

}  // namespace brova::orchestrator
