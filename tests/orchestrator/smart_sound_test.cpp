// The sound of a smart cut, end to end with the real ffmpeg: a source whose
// pitch tells the second each sound comes from (200 Hz + 20 Hz a second) is
// cut in every container and picture coding the smart route serves, and the
// output's sound is decoded and compared, second by second, with the source
// range it must hold; it must start with the picture and last as long.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <variant>

#include <fmt/format.h>

#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "support/av_sync.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "decoded_output.h"
#include "task_harness.h"
#include "tasks/smart_numbers.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr double kAudioFrame = 1024.0 / kRate;

struct Source {
  const char* fixture;   // pitch_h264.mp4 or pitch_hevc.mp4
  const char* name;      // the input's name: its extension is its container
  const char* remux;     // extra ffmpeg options of the remux, or "" for none
  double sound_shift;    // the sound plays this much later than in the fixture
};

struct SoundCase {
  const char* name;
  Source source;
  std::vector<tasks::Segment> keep;  // one range: a trim; more: kept pieces
  const char* output;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class SmartSound : public ::testing::TestWithParam<SoundCase> {
 protected:
  testing::TaskHarness h;
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(60));

  fs::path home() const { return h.t.home.path(); }

  ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(h.t.app);

  std::string tool(std::string_view program, const std::vector<std::string>& args) const {
    return testing::run_tool(runner, program, args);
  }

  fs::path make_input(const Source& source) const {
    const fs::path input = home() / source.name;
    std::vector<std::string> args = {"-v", "error", "-y", "-i", testing::media_path(source.fixture)};
    if (source.sound_shift > 0) {
      args.insert(args.end(), {"-itsoffset", ffmpeg::format_arg_number(source.sound_shift), "-i",
                               testing::media_path(source.fixture), "-map", "0:v", "-map", "1:a"});
    }
    for (auto option : tasks::split_at(source.remux, ' '))
      if (!option.empty()) args.emplace_back(option);
    args.insert(args.end(), {"-c", "copy", input.string()});
    tool("ffmpeg", args);
    return input;
  }

  double first_frame(const fs::path& file, const char* stream) const {
    return testing::first_frame_time(runner, file, stream);
  }

  // The first sound stream decoded to 48 kHz mono samples.
  std::vector<std::int16_t> samples(const fs::path& file) const {
    return testing::mono_samples(runner, file, kRate, {"-ac", "1"}, home() / "sound.pcm");
  }
};

// The source second whose pitch sounds strongest in the 0.16 s around `at`
// seconds of the samples; -1 outside them.
int pitch_second(const std::vector<std::int16_t>& sound, double at) {
  const auto from = static_cast<std::ptrdiff_t>((at - 0.08) * kRate);
  const auto length = static_cast<std::ptrdiff_t>(0.16 * kRate);
  if (from < 0 || from + length > static_cast<std::ptrdiff_t>(sound.size())) return -1;
  int best = -1;
  double best_power = 0;
  for (int second = 0; second < 40; ++second) {
    const double w = 2 * std::numbers::pi * (200.0 + 20.0 * second) / kRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::ptrdiff_t i = from; i < from + length; ++i) {
      const double s0 = sound[static_cast<std::size_t>(i)] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (power > best_power) {
      best_power = power;
      best = second;
    }
  }
  return best;
}

TEST_P(SmartSound, HoldsTheAskedSecondsInStepWithThePicture) {
  const SoundCase& c = GetParam();
  const fs::path input = make_input(c.source);
  const fs::path output = home() / c.output;
  tasks::TaskRequest request = tasks::TrimRequest{input.string(), c.keep[0].start, c.keep[0].end, false};
  if (c.keep.size() > 1) request = tasks::TrimSegmentsRequest{input.string(), c.keep, false, false, std::nullopt};
  const auto record = h.run_here(request, output, facts);
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  EXPECT_EQ(record.via, "smart");
  const bool hevc = std::string_view(c.source.fixture).find("hevc") != std::string_view::npos;
  EXPECT_EQ(record.encoder, hevc ? "libx265" : "libx264");  // every case re-encodes a head or a tail

  // Where the source's sound begins (the shifted cases: after its picture).
  const double source_start = first_frame(input, "v");
  const double source_sound = first_frame(input, "a") - source_start;
  double kept = 0;
  for (const auto& piece : c.keep) kept += std::min(piece.end, 12.0) - piece.start;
  const double offset = std::max(0.0, source_sound - c.keep[0].start);

  const double picture = first_frame(output, "v");
  const double sound_offset = first_frame(output, "a") - picture;
  EXPECT_NEAR(sound_offset, offset, kAudioFrame + 0.002);
  const auto sound = samples(output);
  EXPECT_NEAR(static_cast<double>(sound.size()) / kRate, kept - offset, 0.05);

  // Mid-second instants of every piece, away from its edges.
  double before = 0;
  int compared = 0;
  for (const auto& piece : c.keep) {
    const double end = std::min(piece.end, 12.0);
    for (int second = 0; second < 12; ++second) {
      const double at = second + 0.5;  // in the source's picture times
      if (at < piece.start + 0.15 || at > end - 0.15 || at < source_sound + 0.15) continue;
      const double out = before + at - piece.start - sound_offset;
      EXPECT_EQ(pitch_second(sound, out), static_cast<int>(std::floor(at - c.source.sound_shift)))
          << "source second " << second << " at " << out << " s of the output's sound";
      ++compared;
    }
    before += end - piece.start;
  }
  EXPECT_GE(compared, 3);
}

constexpr Source kMp4{"pitch_h264.mp4", "in.mp4", "", 0};
constexpr Source kMov{"pitch_h264.mp4", "in.mov", "", 0};
constexpr Source kMkv{"pitch_h264.mp4", "in.mkv", "", 0};
constexpr Source kTs{"pitch_h264.mp4", "in.ts", "", 0};
constexpr Source kHevcMp4{"pitch_hevc.mp4", "in.mp4", "", 0};
constexpr Source kHevcMkv{"pitch_hevc.mp4", "in.mkv", "", 0};
// Streams that start at 10 s of the file's clock.
constexpr Source kLateClock{"pitch_h264.mp4", "in.ts", "-output_ts_offset 10", 0};
// Sound that begins 1 s after the picture.
constexpr Source kLateSound{"pitch_h264.mp4", "in.mkv", "", 1.0};

INSTANTIATE_TEST_SUITE_P(
    Cuts, SmartSound,
    ::testing::Values(SoundCase{"Mp4AfterTheFirstKeyFrame", kMp4, {{5.0, 9.0}}, "cut.mp4"},
                      SoundCase{"MovOnAKeyFrame", kMov, {{4.0, 9.0}}, "cut.mov"},
                      SoundCase{"MkvInTheFirstGroup", kMkv, {{0.52, 7.4}}, "cut.mkv"},
                      SoundCase{"TsToTheEnd", kTs, {{3.2, 20.0}}, "cut.ts"},
                      SoundCase{"HevcMp4", kHevcMp4, {{5.0, 9.0}}, "cut.mp4"},
                      SoundCase{"HevcMkv", kHevcMkv, {{2.48, 8.6}}, "cut.mkv"},
                      SoundCase{"StreamsStartLate", kLateClock, {{5.0, 9.0}}, "cut.ts"},
                      SoundCase{"SoundStartsAfterThePicture", kLateSound, {{0.52, 6.0}}, "cut.mkv"},
                      SoundCase{"TwoKeptPieces", kMp4, {{1.48, 4.4}, {5.52, 8.6}}, "pieces.mp4"},
                      SoundCase{"TwoKeptPiecesMkv", kMkv, {{0.52, 4.6}, {5.0, 8.8}}, "pieces.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });


// Smart pieces with a sound edit stay smart: the seam check compares the
// joined sound with the source as the edit maps it. Ten seconds of pink
// noise under a picture with a key frame every second, the pieces 0-2.1 and
// 3.9-7.0 s, the source's 5-6 s moved to 2.0 s of the output; after the
// seam the output must hold the moved sound, and before the move the
// source's own.
TEST(SmartSoundEdit, MovedSoundKeepsTheSmartCut) {
  testing::TaskHarness h;
  const auto runner = ffmpeg::ffmpeg_runner(h.t.app);
  const auto facts = ffmpeg::learn_tool_facts(runner, std::chrono::seconds(60));
  const fs::path input = h.t.home / "pink.mp4";
  testing::run_tool(runner, "ffmpeg",
                    {"-v", "error", "-f", "lavfi", "-i", "testsrc2=d=10:s=320x240:r=25", "-f", "lavfi", "-i",
                     "anoisesrc=color=pink:d=10:a=0.3:r=48000", "-c:v", "libx264", "-preset", "veryfast", "-g", "25",
                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", input.string()});
  const std::vector<tasks::Segment> keep = {{0, 2.1}, {3.9, 7.0}};
  const fs::path output = h.t.home / "edited.mp4";
  const tasks::AudioEdit edit{false, {{5.0, 6.0, 2.0}}, 1.0};
  const auto record = h.run_here(tasks::TrimSegmentsRequest{input.string(), keep, false, false, edit}, output, facts);
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  EXPECT_EQ(record.via, "smart");

  const auto source = testing::read_av_timeline(runner, input, h.t.home.path());
  const auto out = testing::read_av_timeline(runner, output, h.t.home.path());
  ASSERT_TRUE(source && out);
  const double tolerance = 1024.0 / 48000 + 0.002;
  struct Instant {
    double output;
    double source;
  } instants[] = {{0.5, 0.5}, {1.5, 1.5}, {2.3, 5.3}, {2.8, 5.8}, {4.5, 6.3}};
  for (const Instant& instant : instants) {
    auto lag = testing::sound_lag(out->sound, instant.output, source->sound, instant.source);
    ASSERT_TRUE(lag) << "the output's sound at " << instant.output << " s is not the source's at " << instant.source;
    EXPECT_NEAR(*lag, 0.0, tolerance) << "at " << instant.output << " s";
  }

  // Short moved sounds starting and ending every 0.1 s after the seam leave
  // no instant to check there: the task re-encodes instead.
  tasks::AudioEdit unchecked;
  for (int k = 0; k < 8; ++k) unchecked.moved.push_back({5.0 + 0.1 * k, 5.02 + 0.1 * k, 2.05 + 0.1 * k});
  const auto fallback = h.run_here(tasks::TrimSegmentsRequest{input.string(), keep, false, false, unchecked},
                                   h.t.home / "unchecked.mp4", facts);
  ASSERT_EQ(fallback.state, TaskState::done) << fallback.error.value_or("");
  EXPECT_EQ(fallback.via, "recode");
}

// A stretch without sound packets (45 ms, its times kept) just before the
// cut's key frame, where the smart cut's check reads the source's sound to
// compare: the check reads both sounds by their times and keeps the cut,
// whose sound is the source's of the same instant.
TEST(SmartSoundHole, AHoleBeforeTheCutKeepsTheSmartCut) {
  testing::TaskHarness h;
  const auto runner = ffmpeg::ffmpeg_runner(h.t.app);
  const auto facts = ffmpeg::learn_tool_facts(runner, std::chrono::seconds(60));
  const fs::path input = h.t.home / "holed.mp4";
  testing::run_tool(runner, "ffmpeg",
                    {"-v", "error", "-f", "lavfi", "-i", "testsrc2=d=8:s=160x120:r=25", "-f", "lavfi", "-i",
                     "anoisesrc=color=pink:d=8:a=0.3:r=48000,asetnsamples=n=16,aselect='not(between(t,1.9,1.945))'",
                     "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", input.string()});
  const fs::path output = h.t.home / "cut.mp4";
  const auto record = h.run_here(tasks::TrimRequest{input.string(), 2.0, 5.5, false}, output, facts);
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  EXPECT_EQ(record.via, "smart");

  const auto source = testing::read_av_timeline(runner, input, h.t.home.path());
  const auto out = testing::read_av_timeline(runner, output, h.t.home.path());
  ASSERT_TRUE(source && out);
  for (double at : {0.3, 1.5, 3.0}) {
    auto lag = testing::sound_lag(out->sound, at, source->sound, 2.0 + at);
    ASSERT_TRUE(lag) << "the output's sound at " << at << " s is not the source's";
    EXPECT_NEAR(*lag, 0.0, 1024.0 / 48000 + 0.002) << "at " << at << " s";
  }
}

}  // namespace
}  // namespace brova::orchestrator
