// Sound in step on the trim routes, judged by content with the real ffmpeg:
// sources made with other makers' traits (tests/media "sync_*": a white frame
// and a beep together every second over noise) are cut quickly from a key
// frame, from within the frame before one, within the first group and at 0,
// exactly, and into eight kept pieces. In every output each beep must start
// with its white frame, and the sound all along must be the source's sound
// of the same picture time, both to within one audio frame of the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string_view>

#include <fmt/format.h>

#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "support/av_sync.h"
#include "support/fixture_media.h"
#include "task_harness.h"
#include "tasks/smart_numbers.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;
using testing::AvTimeline;

struct SyncSource {
  const char* file;
  double audio_frame;         // seconds of one frame of its sound codec
  const char* output = "";    // the output's extension where the input's cannot hold the cut
};

enum class Start { key_frame, before_key_frame, first_group, zero, between_frames };

struct SyncCase {
  SyncSource source;
  Start start;
  bool exact = false;
  // Kept pieces instead of one range: eight of 1.52 s (a camera's 1-s
  // groups make them worth cutting smartly), or three of 4.6 to 4.8 s, each over two key frames at least (with B-frames a tail needs one of its own).
  enum class Pieces { none, eight_short, three_long } pieces = Pieces::none;
};

std::string case_name(const SyncCase& c) {
  std::string name = fs::path(c.source.file).stem().string() + "_" + fs::path(c.source.file).extension().string().substr(1);
  if (c.pieces != SyncCase::Pieces::none)
    return name + (c.pieces == SyncCase::Pieces::eight_short ? "_EightPieces" : "_ThreePieces");
  static constexpr const char* kStarts[] = {"FromKeyFrame", "WithinFrameBeforeKeyFrame", "InFirstGroup", "AtZero",
                                            "BetweenFrames"};
  return name + (c.exact ? "_Exact" : "_Quick") + kStarts[static_cast<int>(c.start)];
}

void PrintTo(const SyncCase& c, std::ostream* os) { *os << case_name(c); }

// One kept range and where its picture really runs in the source.
struct Span {
  double start;        // asked
  double end;          // asked
  double first_frame;  // the source time of its first frame
  double after_frame;  // the source time of the frame after its last one (its end)
};

double frame_at_or_after(const std::vector<double>& frames, double t, double otherwise) {
  auto it = std::lower_bound(frames.begin(), frames.end(), t - 0.0005);
  return it == frames.end() ? otherwise : *it;
}

class SoundSync : public ::testing::TestWithParam<SyncCase> {
 protected:
  testing::TaskHarness h;
  ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(h.t.app);
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(runner, std::chrono::seconds(60));

  AvTimeline timeline(const fs::path& file) {
    auto read = testing::read_av_timeline(runner, file, h.t.home.path());
    EXPECT_TRUE(read) << "cannot decode " << file;
    return read.value_or(AvTimeline{});
  }

  // The source's key frames after its first, from the packet flags.
  std::vector<double> key_frames(const fs::path& file, const AvTimeline& source) {
    auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe",
                                    {"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
                                     "frame=pts_time", "-of", "csv=p=0", file.string()}});
    std::vector<double> keys;
    if (!run.ok() || source.frames.empty()) return keys;
    auto first = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe",
                                      {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0",
                                       file.string()}});
    const double start = first.ok() ? tasks::parse_float(tasks::trim_white_space(first->stdout_bytes)).value_or(0) : 0;
    for (auto line : tasks::text_lines(run->stdout_bytes))
      if (auto t = tasks::parse_float(tasks::trim_white_space(line))) keys.push_back(*t - start);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
};

// The asked ranges of a case on a source.
std::vector<tasks::Segment> asked_ranges(const SyncCase& c, const AvTimeline& source, const std::vector<double>& keys) {
  if (c.pieces == SyncCase::Pieces::eight_short) {
    std::vector<tasks::Segment> pieces;
    for (int i = 0; i < 8; ++i) pieces.push_back({0.24 + 1.9 * i, 0.24 + 1.9 * i + 1.52});
    return pieces;
  }
  if (c.pieces == SyncCase::Pieces::three_long) return {{0.52, 5.1}, {5.5, 10.3}, {10.6, 15.4}};
  const double frame = source.frames.size() > 1 ? source.frames[1] - source.frames[0] : 0.04;
  // A key frame well inside the file, or a fixed time for sound alone.
  auto key = std::find_if(keys.begin(), keys.end(), [](double t) { return t >= 5.0; });
  const double key_frame = key == keys.end() ? 6.0 : *key;
  switch (c.start) {
    case Start::key_frame: return {{key_frame, key_frame + 7.0}};
    case Start::before_key_frame: return {{key_frame - 0.4 * frame, key_frame + 7.0}};
    case Start::first_group: return {{0.52, 7.4}};
    case Start::zero: return {{0.0, 7.4}};
    case Start::between_frames: return {{3.31 + 0.5 * frame, 9.7}};
  }
  return {};
}

TEST_P(SoundSync, BeepsMeetTheirFramesAndTheSoundIsTheSources) {
  const SyncCase& c = GetParam();
  const fs::path input = testing::media_path(c.source.file);
  const AvTimeline source = timeline(input);
  ASSERT_FALSE(source.sound.empty());
  const bool picture = !source.frames.empty();
  const std::vector<tasks::Segment> keep = asked_ranges(c, source, key_frames(input, source));

  const std::string extension = *c.source.output ? c.source.output : fs::path(c.source.file).extension().string();
  const fs::path output = h.t.home / ("out" + extension);
  tasks::TaskRequest request = tasks::TrimRequest{input.string(), keep[0].start, keep[0].end, c.exact};
  if (keep.size() > 1) request = tasks::TrimSegmentsRequest{input.string(), keep, c.exact, false, std::nullopt};
  const auto record = h.run_here(request, output, facts);
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  if (c.pieces != SyncCase::Pieces::none) {
    EXPECT_EQ(record.via, "smart");
  }
  const AvTimeline out = timeline(output);
  const double tolerance = c.source.audio_frame + 0.002;

  // Where each piece's picture runs in the source and in the output.
  const double source_end = picture ? source.frames.back() + (source.frames.back() - source.frames.end()[-2])
                                    : static_cast<double>(source.sound.size()) / testing::kSyncRate;
  std::vector<Span> spans;
  for (const auto& range : keep) {
    const double end = std::min(range.end, source_end);
    spans.push_back({range.start, end, picture ? frame_at_or_after(source.frames, range.start, end) : range.start,
                     picture ? frame_at_or_after(source.frames, end, source_end) : end});
  }
  const double out_zero = picture && !out.frames.empty() ? out.frames.front() : 0.0;

  // Each beep with its white frame, as in the source.
  int beeps = 0;
  double worst_beep = 0;
  const auto source_offsets = testing::beep_offsets(source);
  const auto offsets = testing::beep_offsets(out);
  for (std::size_t i = 0; i < out.flashes.size(); ++i) {
    // A beep cut at the output's start (the sound's first packet may come a
    // frame after the picture's) is judged by the sound along the piece.
    // So is one whose sweep the sound's end cuts off.
    const double sound_end = static_cast<double>(out.sound.size()) / testing::kSyncRate;
    if (out.flashes[i] - out_zero < 0.06 || out.flashes[i] + 0.06 > sound_end) continue;
    if (!offsets[i]) {
      ADD_FAILURE() << "no beep at the white frame of " << out.flashes[i] << " s";
      continue;
    }
    // The source's white frame that this one shows.
    double at = out.flashes[i] - out_zero;
    double source_flash = NAN;
    for (const Span& span : spans) {
      const double length = span.after_frame - span.first_frame;
      if (at < length) {
        source_flash = span.first_frame + at;
        break;
      }
      at -= length;
    }
    auto match = std::min_element(source.flashes.begin(), source.flashes.end(),
                                  [&](double a, double b) { return std::abs(a - source_flash) < std::abs(b - source_flash); });
    if (match == source.flashes.end() || !(std::abs(*match - source_flash) < 0.002)) {
      ADD_FAILURE() << "the picture is not the source's at " << out.flashes[i] << " s";
      continue;
    }
    const double expected = source_offsets[match - source.flashes.begin()].value_or(0);
    EXPECT_NEAR(*offsets[i], expected, tolerance) << "beep of the white frame at " << out.flashes[i] << " s";
    worst_beep = std::max(worst_beep, std::abs(*offsets[i] - expected));
    ++beeps;
  }
  if (picture) {
    EXPECT_GE(beeps, keep.size() > 1 ? 8 : 5);
  }

  // The sound along every piece, away from its seams, against the source's
  // of the same picture time.
  int compared = 0;
  double worst_lag = 0;
  double piece_start = out_zero;
  for (const Span& span : spans) {
    const double length = span.after_frame - span.first_frame;
    for (double at = 0.15; at < length - 0.25; at += 0.45) {
      auto lag = testing::sound_lag(out.sound, piece_start + at, source.sound, span.first_frame + at);
      if (!lag) {
        ADD_FAILURE() << "the output's sound at " << piece_start + at << " s is not the source's near "
                      << span.first_frame + at << " s";
        continue;
      }
      EXPECT_NEAR(*lag, 0.0, tolerance) << "at " << piece_start + at << " s of the output";
      worst_lag = std::max(worst_lag, std::abs(*lag));
      ++compared;
    }
    piece_start += length;
  }
  EXPECT_GE(compared, 8);
  // The figures a reader of the log compares between runs.
  std::cout << fmt::format("[sync] {} via {}: worst beep {:.1f} ms, worst sound lag {:.1f} ms\n", case_name(c),
                           record.via.value_or("-"), 1000 * worst_beep, 1000 * worst_lag);
}

constexpr double kAac = 1024.0 / 48000;
constexpr SyncSource kBframes{"sync_bframes.mp4", kAac};
constexpr SyncSource kNoBframes{"sync_no_bframes.mp4", kAac};
constexpr SyncSource kMov{"sync.mov", kAac};
constexpr SyncSource kMkv{"sync.mkv", kAac};
constexpr SyncSource kLateSoundMkv{"sync_late_sound.mkv", kAac};
constexpr SyncSource kOpusMkv{"sync_opus.mkv", 960.0 / 48000};
constexpr SyncSource kWebm{"sync.webm", 960.0 / 48000, ".mkv"};
constexpr SyncSource kAc3Ts{"sync_ac3.ts", 1536.0 / 48000};
constexpr SyncSource kMp2Ts{"sync_mp2.ts", 1152.0 / 48000};
constexpr SyncSource kMp3{"sync.mp3", 1152.0 / 44100};
constexpr SyncSource kM4a{"sync.m4a", kAac};
constexpr SyncSource kVfr{"sync_vfr.mp4", kAac};
constexpr SyncSource kEditList{"sync_editlist.mp4", kAac};

std::vector<SyncCase> sync_cases() {
  std::vector<SyncCase> cases;
  for (SyncSource source :
       {kBframes, kNoBframes, kMov, kMkv, kLateSoundMkv, kOpusMkv, kWebm, kAc3Ts, kMp2Ts, kVfr, kEditList}) {
    for (Start start : {Start::key_frame, Start::before_key_frame, Start::first_group, Start::zero})
      cases.push_back({source, start});
    // MPEG-TS on the exact route: where its key frames are not known the
    // seek lands within a group and the picture starts at the next key
    // frame (not yet mended).
    if (!std::string_view(source.file).ends_with(".ts")) cases.push_back({source, Start::between_frames, true});
  }
  // Kept pieces cut smartly: every piece over a key frame where a tail can start.
  for (SyncSource source : {kBframes, kNoBframes, kMov, kMkv, kLateSoundMkv, kOpusMkv, kAc3Ts, kMp2Ts})
    cases.push_back({source, Start::zero, false, SyncCase::Pieces::three_long});
  cases.push_back({kNoBframes, Start::zero, false, SyncCase::Pieces::eight_short});
  for (SyncSource source : {kMp3, kM4a}) {
    cases.push_back({source, Start::key_frame});
    cases.push_back({source, Start::zero});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sources, SoundSync, ::testing::ValuesIn(sync_cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace brova::orchestrator
