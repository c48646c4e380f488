// Sound in step on the trim routes, judged by content with the real ffmpeg:
// sources made with other makers' traits (tests/media "sync_*": a white frame
// and a beep together every second over noise) are cut quickly from a key
// frame, from within the frame before one, within the first group and at 0,
// exactly, and into kept pieces: cut smartly, re-encoded in one run (also
// compressed to a size), and many short ones (the graph that splits each
// stream). In every output each beep must start with its white frame, and
// the sound all along must be the source's sound of the same picture time,
// both to within one audio frame of the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "support/av_sync.h"
#include "support/fixture_media.h"
#include "content_harness.h"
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

enum class Start { key_frame, before_key_frame, first_group, zero, between_frames, asked };

struct SyncCase {
  SyncSource source;
  Start start;
  bool exact = false;
  // Kept pieces instead of one range: eight of 1.52 s (a camera's 1-s
  // groups make them worth cutting smartly), three of 4.6 to 4.8 s, each
  // over two key frames at least (with B-frames a tail needs one of its
  // own), or twenty of 0.5 s (past the count where each stream is split
  // once). With `exact` they are re-encoded in one run.
  enum class Pieces { none, eight_short, three_long, twenty_short } pieces = Pieces::none;
  bool compressed = false;  // the pieces (or the one range) re-encoded to a size
  // With Start::asked: the one range, in seconds.
  double from = 0;
  double to = 0;
};

std::string case_name(const SyncCase& c) {
  std::string name = fs::path(c.source.file).stem().string() + "_" + fs::path(c.source.file).extension().string().substr(1);
  static constexpr const char* kPieces[] = {"", "_EightPieces", "_ThreePieces", "_TwentyPieces"};
  if (c.pieces != SyncCase::Pieces::none)
    return name + kPieces[static_cast<int>(c.pieces)] + (c.compressed ? "Compressed" : c.exact ? "Recoded" : "");
  static constexpr const char* kStarts[] = {"FromKeyFrame", "WithinFrameBeforeKeyFrame", "InFirstGroup", "AtZero",
                                            "BetweenFrames", "From"};
  name += c.compressed ? "_CompressedRange" : c.exact ? "_Exact" : "_Quick";
  name += kStarts[static_cast<int>(c.start)];
  if (c.start == Start::asked) name += fmt::format("{:.0f}ms_To{:.0f}ms", c.from * 1000, c.to * 1000);
  return name;
}

void PrintTo(const SyncCase& c, std::ostream* os) { *os << case_name(c); }

// One kept range, where its picture really runs in the source and where it
// starts in the output.
struct Span {
  double start;        // asked
  double end;          // asked
  double first_frame;  // the source time of its first frame
  double after_frame;  // the source time of the frame after its last one (its end)
  double out_start = 0;  // the output time of its first frame (of its start without a picture)
};

double frame_at_or_after(const std::vector<double>& frames, double t, double otherwise) {
  auto it = std::lower_bound(frames.begin(), frames.end(), t - 0.0005);
  return it == frames.end() ? otherwise : *it;
}

class SoundSync : public ::testing::TestWithParam<SyncCase>, protected testing::ContentHarness {
 protected:
  // The start time and duration the output's header gives.
  std::pair<double, double> header_times(const fs::path& file) {
    auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe",
                                    {"-v", "error", "-show_entries", "format=start_time,duration", "-of", "csv=p=0",
                                     file.string()}});
    if (!run.ok()) return {NAN, NAN};
    const auto fields = tasks::split_at(tasks::trim_white_space(run->stdout_bytes), ',');
    if (fields.size() < 2) return {NAN, NAN};
    return {tasks::parse_float(fields[0]).value_or(NAN), tasks::parse_float(fields[1]).value_or(NAN)};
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
  if (c.pieces == SyncCase::Pieces::twenty_short) {
    // Half of them hold a white frame and its whole beep.
    std::vector<tasks::Segment> pieces;
    for (int i = 0; i < 20; ++i) pieces.push_back({0.2 + 0.75 * i, 0.7 + 0.75 * i});
    return pieces;
  }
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
    case Start::asked: return {{c.from, c.to}};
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
  if (c.compressed) request = tasks::CompressCutRequest{input.string(), 400'000, keep, false, std::nullopt};
  if (c.compressed && c.pieces == SyncCase::Pieces::none) {
    request = tasks::CompressRequest{input.string(), 400'000, tasks::Range{keep[0].start, keep[0].end}};
  }
  const auto record = h.run_here(request, output, facts);
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  if (c.pieces != SyncCase::Pieces::none) {
    EXPECT_EQ(record.via == "smart", !c.exact);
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
  ASSERT_TRUE(!picture || !out.frames.empty());
  const double out_zero = picture ? out.frames.front() : 0.0;
  // Each piece starts in the output where its first frame is, counted in
  // frames: a piece may keep its first frame's distance from its asked
  // start, the previous frame shown that much longer.
  std::size_t frame = 0;
  double sound_at = 0;
  for (Span& span : spans) {
    if (!picture) {
      span.out_start = sound_at;
      sound_at += span.after_frame - span.first_frame;
      continue;
    }
    span.out_start = out.frames[std::min(frame, out.frames.size() - 1)];
    frame += std::count_if(source.frames.begin(), source.frames.end(), [&](double t) {
      return t >= span.first_frame - 0.0005 && t < span.after_frame - 0.0005;
    });
  }
  // Every kept frame once, none repeated, where the picture is cut to the
  // frame (a quick trim starts at a key frame).
  const bool frame_exact = keep.size() > 1 || c.exact || c.compressed;
  if (picture && frame_exact) {
    EXPECT_EQ(out.frames.size(), frame);
  }
  // A range as long as asked, within one frame (of the picture, or of the
  // sound's codec without one).
  const double asked = std::accumulate(spans.begin(), spans.end(), 0.0,
                                       [](double sum, const Span& span) { return sum + span.end - span.start; });
  const double frame_length =
      picture ? source.frames[1] - source.frames[0] : std::max(c.source.audio_frame, 1.0 / testing::kSyncRate);
  const double sound_length = static_cast<double>(out.sound.size()) / testing::kSyncRate;
  // Kept pieces add up to the kept total, on every route, with no seam
  // running long or short.
  if (keep.size() > 1 || c.exact || c.compressed || !picture) {
    EXPECT_NEAR(sound_length, asked, frame_length + 0.002) << "sound length";
    // The picture from the first piece's start (its first frame keeps its
    // distance from it) to its last frame's end; measured from the file's
    // start it would take in an encoder's start delay where a container
    // has no place for it (Matroska, MPEG-TS).
    if (picture) {
      const double picture_start = out.frames.front() - (spans.front().first_frame - spans.front().start);
      const double picture_end = out.frames.back() + (out.frames.back() - out.frames.end()[-2]);
      EXPECT_NEAR(picture_end - picture_start, asked, frame_length + 0.002) << "picture length";
    }
  }
  // A file's header tells where its sound starts and how long it is.
  if (!picture) {
    const auto [header_start, header_length] = header_times(output);
    EXPECT_NEAR(header_start, 0.0, frame_length + 0.002) << "start time in the header";
    // An MP3 is always encoded anew, and its header counts whole frames, the
    // encoder's start delay and end padding among them: up to one frame more.
    const double encoded_mp3 = output.extension() == ".mp3" ? frame_length : 0.0;
    EXPECT_NEAR(header_length, asked, frame_length + encoded_mp3 + 0.002) << "duration in the header";
  }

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
    auto piece = std::find_if(spans.rbegin(), spans.rend(),
                              [&](const Span& span) { return span.out_start <= out.flashes[i] + 0.0005; });
    const double source_flash =
        piece == spans.rend() ? NAN : piece->first_frame + (out.flashes[i] - piece->out_start);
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
  for (const Span& span : spans) {
    const double piece_start = span.out_start;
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
// Cut to the sample: the lossless sound is encoded again.
constexpr SyncSource kFlac{"sync.flac", 0.001};
constexpr SyncSource kOggOpus{"sync.opus", 960.0 / 48000};
constexpr SyncSource kEarlySoundTs{"sync_early_sound.ts", kAac};
constexpr SyncSource kOpusNtscToMp4{"sync_opus_ntsc.mkv", 960.0 / 48000, ".mp4"};

std::vector<SyncCase> sync_cases() {
  std::vector<SyncCase> cases;
  for (SyncSource source :
       {kBframes, kNoBframes, kMov, kMkv, kLateSoundMkv, kOpusMkv, kWebm, kAc3Ts, kMp2Ts, kVfr, kEditList}) {
    for (Start start : {Start::key_frame, Start::before_key_frame, Start::first_group, Start::zero})
      cases.push_back({source, start});
    cases.push_back({source, Start::between_frames, true});
  }
  // Kept pieces cut smartly: every piece over a key frame where a tail can start.
  for (SyncSource source : {kBframes, kNoBframes, kMov, kMkv, kLateSoundMkv, kOpusMkv, kAc3Ts, kMp2Ts})
    cases.push_back({source, Start::zero, false, SyncCase::Pieces::three_long});
  cases.push_back({kNoBframes, Start::zero, false, SyncCase::Pieces::eight_short});
  // Re-encoded in one run: a few pieces, and many (the splitting graph).
  for (SyncSource source : {kBframes, kNoBframes, kMov, kMkv, kLateSoundMkv, kOpusMkv, kWebm, kAc3Ts, kMp2Ts, kVfr, kM4a})
    cases.push_back({source, Start::zero, true, SyncCase::Pieces::three_long});
  for (SyncSource source : {kBframes, kLateSoundMkv, kOpusMkv, kAc3Ts, kMp2Ts, kVfr, kMp3})
    cases.push_back({source, Start::zero, true, SyncCase::Pieces::twenty_short});
  // Compressed to a size, which re-encodes the same way (sources whose noise
  // survives the lower sound rate: AC-3's comes back in places as the AAC
  // encoder's own noise, which no longer correlates with the source's).
  for (SyncSource source : {kBframes, kLateSoundMkv, kVfr})
    cases.push_back({source, Start::zero, true, SyncCase::Pieces::three_long, true});
  for (SyncSource source : {kMp3, kM4a, kFlac, kOggOpus}) {
    cases.push_back({source, Start::key_frame});
    cases.push_back({source, Start::zero});
    cases.push_back({source, Start::asked, false, SyncCase::Pieces::none, false, 5.323, 14.13});
  }
  // Opus copied into MP4 behind a picture cut to the frame.
  cases.push_back({kOpusNtscToMp4, Start::asked, true, SyncCase::Pieces::none, false, 8.001, 16.44});
  cases.push_back({kOpusNtscToMp4, Start::asked, true, SyncCase::Pieces::none, false, 8.045, 17.16});
  cases.push_back({kOpusNtscToMp4, Start::between_frames, true});
  // A range compressed to a size: the frames and sound of the exact trim.
  for (SyncSource source : {kNoBframes, kBframes, kMp2Ts, kVfr})
    cases.push_back({source, Start::asked, true, SyncCase::Pieces::none, true, 8.023, 15.13});
  // Sound starting before the picture (plain MPEG-TS): every route of pieces.
  cases.push_back({kEarlySoundTs, Start::zero, false, SyncCase::Pieces::three_long});
  cases.push_back({kEarlySoundTs, Start::zero, true, SyncCase::Pieces::three_long});
  cases.push_back({kEarlySoundTs, Start::zero, true, SyncCase::Pieces::twenty_short});
  cases.push_back({kEarlySoundTs, Start::zero, true, SyncCase::Pieces::three_long, true});
  cases.push_back({kEarlySoundTs, Start::key_frame});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sources, SoundSync, ::testing::ValuesIn(sync_cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace brova::orchestrator
