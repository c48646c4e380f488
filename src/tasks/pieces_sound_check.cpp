#include "tasks/pieces_sound_check.h"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "ffmpeg/sound_placing.h"
#include "tasks/job_args.h"
#include "tasks/kept_segments.h"
#include "tasks/sound_match.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;

constexpr SoundLagSpec kPieceLag;
constexpr double kPieceWindow = 0.4;  // of the output, from each seam
// Where after a seam the compared stretch may start, first choice first:
// past the first audio frame decoded after the seek, within the window.
constexpr double kInsets[] = {0.1, 0.2, 0.3};
// A stretch must stay this far from where an edit starts or stops a sound:
// the delay is placed to the millisecond and the encoder smears a step.
constexpr double kEditMargin = 0.01;
// A gain below this leaves nothing audible.
constexpr double kSilentGain = 0.001;

std::size_t sample_count(double seconds) { return static_cast<std::size_t>(std::ceil(seconds * kPieceLag.rate)); }

struct Stretch {
  double from = 0;
  double to = 0;
  bool inside(double start, double end) const { return start <= from - kEditMargin && end >= to + kEditMargin; }
  bool touches(double start, double end) const { return start < to + kEditMargin && end > from - kEditMargin; }
};

// What the edited sound holds over `stretch`: the source from a time, silence,
// or nothing single (false).
bool sound_over(const Stretch& stretch, const std::vector<Segment>& spans, const AudioEdit& edit,
                std::optional<double>& source_at) {
  bool original = !edit.mute_original;
  if (original) {
    for (const Range& muted : moved_mute_ranges(spans, edit.moved)) {
      if (stretch.inside(muted.start, muted.end)) {
        original = false;
      } else if (stretch.touches(muted.start, muted.end)) {
        return false;
      }
    }
  }
  source_at.reset();
  if (original) {
    double before = 0;
    for (const Segment& span : spans) {
      const double length = span.end - span.start;
      if (stretch.touches(before, before + length)) {
        if (!stretch.inside(before, before + length)) return false;
        source_at = span.start + (stretch.from - before);
      }
      before += length;
    }
    if (!source_at) return false;
  }
  for (const MovedAudio& piece : edit.moved) {
    const double end = piece.at + (piece.end - piece.start);
    if (!stretch.touches(piece.at, end)) continue;
    if (source_at || !stretch.inside(piece.at, end)) return false;  // mixed over another sound
    source_at = piece.start + (stretch.from - piece.at);
  }
  if (std::isfinite(edit.gain) && std::clamp(edit.gain, 0.0, 4.0) < kSilentGain) source_at.reset();
  return true;
}

}  // namespace

std::optional<std::vector<ExpectedSound>> expected_seam_sounds(const std::vector<Segment>& spans,
                                                               const std::optional<AudioEdit>& edit) {
  const AudioEdit unedited;
  double total = 0;
  for (const Segment& span : spans) total += span.end - span.start;
  std::vector<ExpectedSound> expected;
  double seam = 0;
  for (const Segment& span : spans) {
    std::optional<ExpectedSound> found;
    for (double inset : kInsets) {
      const Stretch stretch{seam + inset, seam + inset + kPieceLag.stretch};
      std::optional<double> source_at;
      if (stretch.to > total || !sound_over(stretch, spans, edit.value_or(unedited), source_at)) continue;
      found = ExpectedSound{seam, stretch.from, source_at};
      break;
    }
    if (!found) return std::nullopt;
    expected.push_back(*found);
    seam += span.end - span.start;
  }
  if (expected.empty()) return std::nullopt;
  return expected;
}

namespace {

// Where the source's window starts and how long it is; empty for silence.
Segment source_window(const ExpectedSound& sound) {
  if (!sound.source_at) return {};
  const double from = std::max(0.0, *sound.source_at - kPieceLag.reach);
  return {from, *sound.source_at + kPieceLag.stretch + kPieceLag.reach};
}

}  // namespace

std::optional<queue::JobSpec> pieces_sound_check_job(const fs::path& output, const fs::path& source,
                                                     const std::vector<ExpectedSound>& expected,
                                                     const fs::path& samples_file) {
  if (expected.empty()) return std::nullopt;
  Args args;
  std::string graph;
  std::string joined;
  std::size_t input = 0;
  double decoded = 0;
  // Each window's samples count from its own seek point, silence put in
  // where its sound starts later.
  auto window = [&](const fs::path& file, double from, double length) {
    append_args(args, {"-ss", ffmpeg::format_arg_number(from), "-t", ffmpeg::format_arg_number(length), "-i",
                       path_arg(file)});
    const std::size_t samples = sample_count(length);
    graph += fmt::format("[{0}:a:0]{1},aformat=sample_fmts=s16:channel_layouts=mono,"
                         "apad=whole_len={2},atrim=end_sample={2}[w{0}];",
                         input, ffmpeg::sound_by_time(0, kPieceLag.rate), samples);
    joined += fmt::format("[w{}]", input);
    decoded += length;
    ++input;
  };
  for (const ExpectedSound& sound : expected) {
    window(output, sound.seam, kPieceWindow);
    const Segment from_source = source_window(sound);
    if (sound.source_at) window(source, from_source.start, from_source.end - from_source.start);
  }
  graph += fmt::format("{}concat=n={}:v=0:a=1[samples]", joined, input);
  append_args(args, {"-filter_complex", graph, "-map", "[samples]", "-c:a", "pcm_s16le", "-f", "s16le",
                     path_arg(samples_file)});
  return job_spec(decoded, std::move(args), samples_file, false);
}

bool pieces_sound_in_step(std::string_view bytes, const std::vector<ExpectedSound>& expected, double tolerance) {
  const std::vector<float> samples = s16le_samples(bytes);
  std::size_t total = 0;
  for (const ExpectedSound& sound : expected) {
    const Segment window = source_window(sound);
    total += sample_count(kPieceWindow) + sample_count(window.end - window.start);
  }
  if (expected.empty() || samples.size() != total) return false;
  std::size_t next = 0;
  const std::span<const float> all(samples);
  for (const ExpectedSound& sound : expected) {
    const auto output = all.subspan(next, sample_count(kPieceWindow));
    next += output.size();
    const Segment window = source_window(sound);
    const auto source = all.subspan(next, sample_count(window.end - window.start));
    next += source.size();
    // On the output's time line: the source's window starts as far before
    // the compared instant as it does before its own sound's source time.
    const double source_from = sound.output_at - (sound.source_at.value_or(window.start) - window.start);
    if (!sound_lag_at(output, sound.seam, source, source_from, sound.output_at, kPieceLag).in_step(tolerance)) {
      return false;
    }
  }
  return true;
}

}  // namespace brova::tasks
