#include "conformance/judge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

#include <fmt/format.h>

#include "tasks/smart_numbers.h"

namespace brova::testing {
namespace {

constexpr double kWindow = 0.1;       // the stretch sound_lag compares
// RMS under which a source stretch counts as silence: well below a phone's
// 8-kHz AMR-NB sound, whose noise between the beeps is about 0.012.
constexpr double kQuiet = 0.005;
constexpr double kEdge = 0.0005;      // frame times are rounded to the container's units

double sound_end(const AvTimeline& timeline) { return static_cast<double>(timeline.sound.size()) / kSyncRate; }

// How long frame `i` is shown: until the next one, the last as long as the one before.
double frame_length(const std::vector<double>& frames, std::size_t i) {
  if (frames.size() < 2) return 1.0 / 30;
  return i + 1 < frames.size() ? frames[i + 1] - frames[i] : frames[i] - frames[i - 1];
}

bool quiet(const std::vector<float>& sound, double at) {
  const auto from = static_cast<std::ptrdiff_t>(std::lround(at * kSyncRate));
  const auto to = from + static_cast<std::ptrdiff_t>(kWindow * kSyncRate);
  if (from < 0 || to > static_cast<std::ptrdiff_t>(sound.size())) return true;
  double power = 0;
  for (auto i = from; i < to; ++i) power += double(sound[i]) * sound[i];
  return std::sqrt(power / double(to - from)) < kQuiet;
}

struct ExpectedFrame {
  int stamp;
  double time;    // in its source
  double length;  // how long its source shows it
};

// The source frames of each picture span, in order; `starts[k]` indexes the first of span k.
std::vector<ExpectedFrame> expected_frames(const std::vector<SourceSpan>& spans, std::vector<std::size_t>& starts) {
  std::vector<ExpectedFrame> frames;
  for (const SourceSpan& span : spans) {
    starts.push_back(frames.size());
    const auto& times = span.source->frames;
    for (std::size_t i = 0; i < times.size(); ++i) {
      if (times[i] >= span.from - kEdge && times[i] < span.to - kEdge) {
        frames.push_back({i < span.source->stamps.size() ? span.source->stamps[i] : -1, times[i],
                          frame_length(times, i)});
      }
    }
  }
  return frames;
}

std::string ms(double seconds) { return fmt::format("{:+.1f} ms", 1000 * seconds); }

// How long after `at` a sound begins: its samples up to there are the
// silence the reading puts where the file holds no sound (exact zeros, which
// a decoded sound does not hold for a millisecond on end).
double silent_head(const std::vector<float>& sound, double at) {
  auto i = static_cast<std::size_t>(std::max<long>(std::lround(at * kSyncRate), 0));
  const std::size_t from = i;
  while (i < sound.size() && sound[i] == 0.0F) ++i;
  return static_cast<double>(i - from) / kSyncRate;
}

// The result's frames [first, last) that show a piece at a lowered rate:
// from where the piece before ends, those of the piece's source times, in
// order.
struct Run {
  std::size_t first = 0;
  std::size_t last = 0;
};
// The time of the source's frame that shows `stamp` (its barcode), on the
// source's own time line.
std::optional<double> source_time(const AvTimeline& source, int stamp) {
  const auto found = std::lower_bound(source.stamps.begin(), source.stamps.end(), stamp);
  if (found == source.stamps.end() || *found != stamp) return std::nullopt;
  const auto i = static_cast<std::size_t>(found - source.stamps.begin());
  return i < source.frames.size() ? std::optional(source.frames[i]) : std::nullopt;
}

std::vector<Run> runs_of_pieces(const AvTimeline& result, const std::vector<SourceSpan>& spans) {
  std::vector<Run> runs;
  std::size_t at = 0;
  for (const SourceSpan& span : spans) {
    Run run{at, at};
    auto inside = [&](int stamp) {
      const auto time = source_time(*span.source, stamp);
      return time && *time >= span.from - kEdge && *time < span.to - kEdge;
    };
    while (run.last < result.stamps.size() && inside(result.stamps[run.last]) &&
           (run.last == run.first || result.stamps[run.last] > result.stamps[run.last - 1]))
      ++run.last;
    runs.push_back(run);
    at = run.last;
  }
  return runs;
}

}  // namespace

double first_time(const AvTimeline& timeline) { return timeline.frames.empty() ? 0.0 : timeline.frames.front(); }

double end_time(const AvTimeline& timeline) {
  if (timeline.frames.empty()) return sound_end(timeline);
  if (timeline.picture_end) return *timeline.picture_end;
  return timeline.frames.back() + frame_length(timeline.frames, timeline.frames.size() - 1);
}

bool sound_has_own_length(const AvTimeline& source) {
  if (source.frames.empty() || source.sound.empty()) return false;
  const double sound = sound_end(source);
  const double picture = end_time(source);
  const double frame = frame_length(source.frames, source.frames.size() - 1);
  return std::abs(sound - picture) >= 1 || sound > picture || picture - sound > frame + kEdge;
}

SourceSpan whole(const AvTimeline& source) { return {&source, first_time(source), end_time(source)}; }

Verdict judge(const AvTimeline& result, const Expected& expected) {
  Verdict verdict;
  const double zero = first_time(result);
  std::vector<std::size_t> starts;
  const std::vector<ExpectedFrame> frames = expected_frames(expected.pictures, starts);
  std::string frame_figures = "no picture";

  const bool reduced = expected.reduced_rate.has_value() && !expected.pictures.empty();
  const std::vector<Run> runs = reduced ? runs_of_pieces(result, expected.pictures) : std::vector<Run>{};
  if (reduced) {
    // Each piece at the lowered rate, its frames in order, and nothing else.
    frame_figures = fmt::format("frames {} at {:.3f} fps", result.stamps.size(), *expected.reduced_rate);
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const SourceSpan& span = expected.pictures[k];
      const double due = (span.to - span.from) * *expected.reduced_rate;
      const auto count = static_cast<double>(runs[k].last - runs[k].first);
      if (std::abs(count - due) > 1.5) {
        verdict.frames_ok = false;
        verdict.faults.push_back(fmt::format("piece {} shows {} frames for {:.1f} at the lowered rate", k + 1,
                                             runs[k].last - runs[k].first, due));
      }
    }
    if (runs.empty() || runs.back().last != result.stamps.size()) {
      verdict.frames_ok = false;
      verdict.faults.push_back(fmt::format("from #{} the result shows frames out of order or outside the pieces",
                                           runs.empty() ? 0 : runs.back().last));
    }
  } else if (!expected.pictures.empty()) {
    std::size_t differ = 0;
    while (differ < frames.size() && differ < result.stamps.size() && result.stamps[differ] == frames[differ].stamp)
      ++differ;
    frame_figures = fmt::format("frames {}/{}", result.stamps.size(), frames.size());
    if (differ < frames.size() || differ < result.stamps.size()) {
      verdict.frames_ok = false;
      verdict.faults.push_back(fmt::format(
          "{} frames for {}; from #{} the result shows {} where {} is due", result.stamps.size(), frames.size(),
          differ, differ < result.stamps.size() ? fmt::format("{} ms", result.stamps[differ]) : "nothing",
          differ < frames.size() ? fmt::format("{} ms", frames[differ].stamp) : "nothing"));
    }
  } else if (!result.frames.empty()) {
    verdict.frames_ok = false;
    verdict.faults.push_back("a picture where none is due");
  }

  // Each frame when its source shows it, from its piece's first frame on
  // (within half a frame); and each piece's first frame where the pieces
  // before it, laid end to end from the result's first frame, end (within a
  // frame: a cut at key frames starts the first piece at its first frame and
  // shows its lead over the cut at a later seam).
  if (expected.frame_times && !expected.pictures.empty() && !reduced) {
    const std::size_t shown = std::min(frames.size(), std::min(result.stamps.size(), result.frames.size()));
    std::size_t worst = 0;
    std::size_t worst_piece = 0;
    const double first_due = frames.empty() ? 0.0 : frames.front().time - expected.pictures.front().from;
    double before = 0;  // how long the pieces before this one run
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const std::size_t first = starts[k];
      const std::size_t last = std::min(shown, k + 1 < starts.size() ? starts[k + 1] : frames.size());
      const SourceSpan& span = expected.pictures[k];
      if (first < last && result.stamps[first] == frames[first].stamp) {
        const double due = before + frames[first].time - span.from - first_due;
        const double offset = (result.frames[first] - result.frames.front()) - due;
        if (std::abs(offset) > std::abs(verdict.worst_piece_offset)) {
          verdict.worst_piece_offset = offset;
          worst_piece = k;
        }
      }
      for (std::size_t i = first; i < last; ++i) {
        if (result.stamps[i] != frames[i].stamp) break;
        const double offset = (result.frames[i] - result.frames[first]) - (frames[i].time - frames[first].time);
        if (std::abs(offset) > std::abs(verdict.worst_frame_offset)) {
          verdict.worst_frame_offset = offset;
          worst = i;
        }
      }
      before += span.to - span.from;
    }
    frame_figures += ", times worst " + ms(verdict.worst_frame_offset);
    if (starts.size() > 1) frame_figures += ", pieces worst " + ms(verdict.worst_piece_offset);
    if (shown > 0 && std::abs(verdict.worst_frame_offset) > frames[worst].length / 2) {
      verdict.frames_ok = false;
      verdict.faults.push_back(fmt::format("frame #{} shown {} off its time in the source", worst,
                                           ms(verdict.worst_frame_offset)));
    }
    if (shown > 0 && std::abs(verdict.worst_piece_offset) > frames[starts[worst_piece]].length + 0.001) {
      verdict.frames_ok = false;
      verdict.faults.push_back(fmt::format("piece {} starts {} off the end of the pieces before it", worst_piece + 1,
                                           ms(verdict.worst_piece_offset)));
    }
  }

  // The length asked, within one frame for the whole result, counted from
  // where the first piece starts: before its first frame by as much as the
  // source's picture starts after the piece's start (a picture that begins
  // 0.2 s into the file, cut from 0, keeps the sound before it), and never
  // before the result's own start.
  const double frame = frames.empty() ? expected.sound_tolerance
                       : reduced      ? 1 / *expected.reduced_rate
                                      : frames.back().length;
  const bool first_piece_shown = !frames.empty() && frames.front().time < expected.pictures.front().to;
  const double lead = first_piece_shown ? std::max(0.0, frames.front().time - expected.pictures.front().from) : 0.0;
  const double origin = std::max(zero - lead, std::min(zero, 0.0));
  // A start between two of the source's frames may begin the result at the
  // later one, without the sound before it (less than a frame's distance);
  // a picture that has not begun at the start keeps that sound.
  double may_drop = 0;
  if (lead > 0) {
    const auto& times = expected.pictures.front().source->frames;
    if (std::lower_bound(times.begin(), times.end(), frames.front().time - kEdge) != times.begin()) may_drop = lead;
  }
  std::string length_figures;
  if (!frames.empty() && !result.frames.empty()) {
    const double picture = result.frames.back() + frame - origin - expected.length;
    length_figures += " picture " + ms(picture);
    if (picture > frame + 0.001 || picture < -(frame + 0.001 + may_drop)) {
      verdict.length_ok = false;
      verdict.faults.push_back("picture length " + ms(picture) + " off the length asked");
    }
  }
  if (!expected.sounds.empty() && !result.sound.empty()) {
    // A sound due from the cut itself ends the length asked after the cut,
    // wherever the result's time line begins, and drops nothing before the
    // first frame.
    const double sound_origin = expected.sound_from_cut ? zero - lead : origin;
    double due = expected.sound_length.value_or(expected.length);
    // A copied sound ends on the packet boundary nearest where the last
    // frame shown ends, which lies up to a frame past the length asked.
    if (expected.end_packet > 0 && !expected.sound_length && !frames.empty() && !result.frames.empty())
      due = result.frames.back() + frame - origin;
    // A sound cut to the sample ends where its source's does, where that
    // comes first (a few ms before the picture's end).
    if (expected.sound_short_end && expected.sounds.size() == 1) {
      const SourceSpan& span = expected.sounds.front().span;
      due = std::min(due, sound_end(*span.source) - std::max(span.from, 0.0));
    }
    const double sound = sound_end(result) - sound_origin - due;
    length_figures += " sound " + ms(sound);
    // A copied sound ends on a packet's end, either side of the length;
    // with a picture the frame's slack covers the decoded padding where it
    // is shorter.
    const double packet_end = std::max(frame, expected.end_packet);
    const double over = frames.empty() ? packet_end + expected.end_padding
                                       : std::max(packet_end, expected.end_padding);
    const double short_end = expected.sound_short_end.value_or(packet_end);
    const double sound_may_drop = expected.sound_from_cut ? 0.0 : may_drop;
    if (sound < -(short_end + 0.001 + sound_may_drop + expected.sound_ends_early) || sound > over + 0.001) {
      verdict.length_ok = false;
      verdict.faults.push_back("sound length " + ms(sound) + " off the length asked");
    }
  }

  // The sound at the start, at every seam, along every piece and at its end.
  if (expected.sounds.empty() && !result.sound.empty()) {
    verdict.sound_ok = false;
    verdict.faults.push_back("sound where none is due");
  }
  if (!expected.sounds.empty() && result.sound.empty()) {
    verdict.sound_ok = false;
    verdict.faults.push_back("no sound");
  }
  double placed = zero;  // where the next piece starts without a picture to place it
  int compared = 0;
  // At a lowered rate a piece's first frame may show its source time up to
  // half a source frame off the sound's: the frames' own check holds that.
  const double lag_allowed =
      expected.sound_tolerance + (reduced && !frames.empty() ? frames.front().length / 2 : 0.0);
  std::vector<std::optional<double>> piece_lags(expected.sounds.size());
  for (std::size_t k = 0; k < expected.sounds.size() && !result.sound.empty(); ++k) {
    const SoundSpan& piece = expected.sounds[k];
    const AvTimeline& source = *piece.span.source;
    double source_start = std::max(piece.span.from, 0.0);
    double out_start = piece.at ? zero + *piece.at : placed;
    if (!piece.at && reduced && k < runs.size() && runs[k].first < runs[k].last) {
      // Where the piece's first frame at the lowered rate is, and what it shows.
      source_start = *source_time(*expected.pictures[k].source, result.stamps[runs[k].first]);
      out_start = result.frames[runs[k].first];
    } else if (!piece.at && k < starts.size() && starts[k] < frames.size()) {
      // Where the piece's first frame is in the result: after the pieces
      // before it, which may show the same source times (a file joined to
      // itself, or two files from one generator).
      source_start = frames[starts[k]].time;
      const auto after = result.stamps.begin() + static_cast<std::ptrdiff_t>(std::min(starts[k], result.stamps.size()));
      auto found = std::find(after, result.stamps.end(), frames[starts[k]].stamp);
      if (found != result.stamps.end()) out_start = result.frames[found - result.stamps.begin()];
    }
    // A piece placed by time may be sound alone, past its source's picture.
    const double until = piece.at ? std::max(end_time(source), sound_end(source)) : end_time(source);
    const double length = std::min(piece.span.to, until) - source_start;
    placed = out_start + length;
    // A result whose time line begins after the cut (a first frame past the
    // cut, in step with a sound that begins later still) lacks the sound up
    // to its own start as well.
    const double missing = expected.sound_from_cut ? std::max(lead - out_start, 0.0) : 0.0;
    if (k == 0 && expected.late_start && silent_head(source.sound, source_start) == 0) {
      const double late = silent_head(result.sound, out_start) + missing;
      if (late > *expected.late_start + 0.001) {
        verdict.sound_ok = false;
        verdict.faults.push_back(fmt::format("start: the sound begins {} after the cut", ms(late)));
      }
    }
    std::vector<std::pair<double, std::string>> points{
        {0.005 + expected.start_margin, k == 0 ? "start" : fmt::format("seam {}", k)}};
    for (double t = 1.0; t < length - kWindow - 0.01; t += 1.0) points.emplace_back(t, fmt::format("along {}", k + 1));
    // A copied sound also ends on a packet, up to one codec frame short.
    points.emplace_back(length - kWindow - 0.005 - expected.start_margin,
                        k + 1 == expected.sounds.size() ? "end" : fmt::format("seam {}", k + 1));
    for (const auto& [t, where] : points) {
      if (t < 0 || quiet(source.sound, source_start + t)) continue;
      ++compared;
      auto lag = sound_lag(result.sound, out_start + t, source.sound, source_start + t);
      if (!lag) {
        verdict.sound_ok = false;
        verdict.faults.push_back(fmt::format("{}: at {:.3f} s the sound is not the source's (silence, other sound "
                                             "or more than 0.3 s off)", where, out_start + t));
        continue;
      }
      if (!piece_lags[k]) piece_lags[k] = *lag;
      if (std::abs(*lag) > std::abs(verdict.worst_lag) || verdict.worst_where.empty()) {
        verdict.worst_lag = *lag;
        verdict.worst_where = where;
      }
      if (std::abs(*lag) > lag_allowed) {
        verdict.sound_ok = false;
        verdict.faults.push_back(fmt::format("{}: sound {} at {:.3f} s", where, ms(*lag), out_start + t));
      }
    }
  }
  if (!expected.sounds.empty() && compared == 0) {
    verdict.sound_ok = false;
    verdict.faults.push_back("no sound could be compared");
  }

  // At a lowered rate, each frame the source frame nearest its time against
  // the sound: how far the time it shows runs ahead of the sound's there
  // (the piece's first frame ahead by its sound's lag, each later one by
  // what it shows past the first less the time it is shown after it).
  if (reduced) {
    std::size_t worst = 0;
    for (std::size_t k = 0; k < runs.size() && k < piece_lags.size(); ++k) {
      if (!piece_lags[k]) continue;
      const Run& run = runs[k];
      const AvTimeline& source = *expected.pictures[k].source;
      for (std::size_t i = run.first; i < run.last; ++i) {
        const double shows = *source_time(source, result.stamps[i]) - *source_time(source, result.stamps[run.first]);
        const double lead = *piece_lags[k] + shows - (result.frames[i] - result.frames[run.first]);
        if (std::abs(lead) > std::abs(verdict.worst_picture_lead)) {
          verdict.worst_picture_lead = lead;
          worst = i;
        }
      }
    }
    frame_figures += ", picture ahead of its sound worst " + ms(verdict.worst_picture_lead);
    const double half_frame = frames.empty() ? 0.0 : frames.front().length / 2;
    if (std::abs(verdict.worst_picture_lead) > half_frame + 0.001) {
      verdict.frames_ok = false;
      verdict.faults.push_back(fmt::format("frame #{} shows {} ms, {} ahead of its sound", worst, result.stamps[worst],
                                           ms(verdict.worst_picture_lead)));
    }
  }
  const std::string sound_figures =
      expected.sounds.empty() ? "no sound"
                              : fmt::format("sound worst {} ({})", ms(verdict.worst_lag), verdict.worst_where);
  verdict.figures = fmt::format("{}; {}; length{}", frame_figures, sound_figures,
                                length_figures.empty() ? " -" : length_figures);
  return verdict;
}

std::vector<int> sound_packet_sizes(const ffmpeg::FfmpegRunner& runner, const std::filesystem::path& file) {
  auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe",
                                  {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=size", "-of",
                                   "csv=p=0", file.string()}});
  std::vector<int> sizes;
  if (!run.ok() || run->exit_code != 0) return sizes;
  // A packet with side data (an MPEG-TS stream id) lists it as more fields
  // after the size ("1152,"), and on a line of its own.
  for (const std::string_view line : tasks::text_lines(run->stdout_bytes))
    if (const auto size = tasks::parse_signed(tasks::split_at(line, ',').front()))
      sizes.push_back(static_cast<int>(*size));
  return sizes;
}

// A run of the result's packets matches a run of the source's in size, each
// up to the same few header bytes a container change adds or takes away
// (ADTS). An encoder's packets do not, even of the same codec.
bool sound_copied(const std::vector<int>& source, const std::vector<int>& result) {
  constexpr std::size_t kRun = 12;
  constexpr int kMostHeaderBytes = 9;  // an ADTS header with its checksum
  if (result.size() < kRun + 1) return false;
  // The first packet may be cut short by the copy; the run starts after it.
  const auto run = std::span(result).subspan(1, kRun);
  for (std::size_t at = 0; at + kRun <= source.size(); ++at) {
    const int header = run[0] - source[at];
    if (std::abs(header) > kMostHeaderBytes) continue;
    bool same = true;
    for (std::size_t i = 1; i < kRun && same; ++i) same = run[i] - source[at + i] == header;
    if (same) return true;
  }
  return false;
}

}  // namespace brova::testing
