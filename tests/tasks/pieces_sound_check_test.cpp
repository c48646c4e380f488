// The sound checks judge by content and can fail: silence agrees only with
// silence, a shift or other sound is refused, and joined smart pieces with a
// sound edit are compared with the sound as the edit maps it. The last test
// feeds real outputs (made by ffmpeg, with each fault) through the check run.
#include "tasks/pieces_sound_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "support/files.h"
#include "tasks/smart_tools.h"
#include "tasks/sound_match.h"

namespace brova::tasks {
namespace {

constexpr int kRate = 16000;
constexpr double kTolerance = 1024.0 / 48000 + 0.002;

// Noise, so that any stretch of it is unique.
std::vector<float> noise(double seconds, std::uint32_t seed = 7) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
  for (auto& sample : samples) {
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<float>(static_cast<std::int32_t>(seed >> 16) - 32768) / 131072.0f;
  }
  return samples;
}

// Seconds [from, from + length) of `sound`, silence outside it.
std::vector<float> stretch_of(const std::vector<float>& sound, double from, double length) {
  std::vector<float> part(static_cast<std::size_t>(std::ceil(length * kRate)), 0.0f);
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto at = std::lround(from * kRate) + static_cast<std::ptrdiff_t>(i);
    if (at >= 0 && at < static_cast<std::ptrdiff_t>(sound.size())) part[i] = sound[static_cast<std::size_t>(at)];
  }
  return part;
}

TEST(SoundLag, SilenceAgreesOnlyWithSilence) {
  using Kind = SoundLag::Kind;
  std::vector<float> source = noise(2.0);
  std::fill(source.begin() + kRate, source.begin() + kRate * 9 / 5, 0.0f);  // silent 1.0 to 1.8 s
  const std::vector<float> other = noise(2.0, 99);
  std::vector<float> faint(source.size());
  for (std::size_t i = 0; i < faint.size(); ++i) faint[i] = other[i] * 0.001f;  // -70 dB or so
  const std::vector<float> silence(source.size(), 0.0f);
  struct Case {
    const char* name;
    const std::vector<float>& output;
    double shift;  // the output holds the source's sound this much later
    double at;
    Kind kind;
    bool in_step;
  } cases[] = {
      {"the same sound", source, 0, 0.5, Kind::matched, true},
      {"a few ms late", source, 0.004, 0.5, Kind::matched, true},
      {"40 ms late", source, 0.04, 0.5, Kind::matched, false},
      {"40 ms early", source, -0.04, 0.5, Kind::matched, false},
      {"silent where the source sounds", silence, 0, 0.5, Kind::silence_against_sound, false},
      {"silent where the source is", silence, 0, 1.3, Kind::both_silent, true},
      {"sounding where the source is silent", other, 0, 1.3, Kind::silence_against_sound, false},
      {"a codec's noise where the source is silent", faint, 0, 1.3, Kind::both_silent, true},
      {"other sound", other, 0, 0.5, Kind::other_sound, false},
  };
  for (const Case& c : cases) {
    // 0.4 s of the output's samples, from 0.1 s before the instant compared.
    const auto output = stretch_of(c.output, c.at - 0.1 - c.shift, 0.4);
    const SoundLag lag = sound_lag_at(output, c.at - 0.1, source, 0.0, c.at);
    EXPECT_EQ(lag.kind, c.kind) << c.name;
    EXPECT_EQ(lag.in_step(kTolerance), c.in_step) << c.name;
    if (lag.kind == Kind::matched) {
      EXPECT_NEAR(lag.lag, c.shift, 0.0005) << c.name;
    }
  }
  // Samples that do not hold the stretch cannot pass.
  EXPECT_FALSE(sound_lag_at(stretch_of(source, 0.3, 0.05), 0.3, source, 0.0, 0.31).in_step(kTolerance));
}

// Whether two lists of expected sounds agree to a nanosecond.
bool same_sounds(const std::optional<std::vector<ExpectedSound>>& actual, const std::vector<ExpectedSound>& expected) {
  if (!actual || actual->size() != expected.size()) return false;
  auto near = [](double a, double b) { return std::abs(a - b) < 1e-9; };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ExpectedSound& a = (*actual)[i];
    const ExpectedSound& e = expected[i];
    if (!near(a.seam, e.seam) || !near(a.output_at, e.output_at) || a.source_at.has_value() != e.source_at.has_value() ||
        (e.source_at && !near(*a.source_at, *e.source_at))) {
      return false;
    }
  }
  return true;
}

TEST(PiecesSoundCheck, ExpectedSoundFollowsTheEdit) {
  const std::vector<Segment> spans = {{0.1, 1.6}, {2.0, 3.5}, {4.2, 5.0}};
  using Expected = std::vector<ExpectedSound>;
  // Unedited: the source just after each piece's start.
  auto plain = expected_seam_sounds(spans, std::nullopt);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR((*plain)[i].output_at - (*plain)[i].seam, 0.1, 1e-9);
    EXPECT_NEAR((*plain)[i].source_at.value_or(-1), spans[i].start + 0.1, 1e-9);
  }
  EXPECT_EQ(expected_seam_sounds(spans, AudioEdit{}), plain);
  // The check run reads the output from each seam (0, 1.5 and 3 s) and the
  // source from a quarter second before each compared instant (from 0 at most).
  auto job = pieces_sound_check_job("/o/cut.mp4", "/in/a.mp4", *plain, "/o/check.pcm");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->output, "/o/check.pcm");
  EXPECT_EQ(job->args.back(), "/o/check.pcm");
  for (const char* seek : {"0", "1.5", "3", "1.85", "4.05"}) {
    EXPECT_NE(std::find(job->args.begin(), job->args.end(), seek), job->args.end()) << seek;
  }

  // Pieces 0-2.1 and 3.9-7.0, the source's 5-6 s moved to 2.0 s of the
  // output: after the seam at 2.1 the output holds the source's 5.2 s.
  const std::vector<Segment> two = {{0, 2.1}, {3.9, 7.0}};
  const AudioEdit moved{false, {{5.0, 6.0, 2.0}}, 1.0};
  EXPECT_TRUE(same_sounds(expected_seam_sounds(two, moved), {{0, 0.1, 0.1}, {2.1, 2.2, 5.2}}));
  // The original muted with nothing moved, or no gain: silence.
  const Expected silent = {{0, 0.1, {}}, {2.1, 2.2, {}}};
  EXPECT_TRUE(same_sounds(expected_seam_sounds(two, AudioEdit{true, {}, 1.0}), silent));
  EXPECT_TRUE(same_sounds(expected_seam_sounds(two, AudioEdit{false, {}, 0.0}), silent));
  // Where the moved sound starts or stops just after a seam, a later instant.
  const auto later = expected_seam_sounds(two, AudioEdit{false, {{5.0, 6.0, 2.25}}, 1.0});
  ASSERT_TRUE(later);
  EXPECT_NEAR(later->back().output_at, 2.3, 1e-9);
  EXPECT_NEAR(later->back().source_at.value_or(-1), 5.05, 1e-9);
  // A seam where every instant borders a moved sound cannot be checked.
  EXPECT_FALSE(expected_seam_sounds(two, AudioEdit{false, {{5.0, 5.1, 2.25}, {5.5, 5.6, 2.43}}, 1.0}));
  EXPECT_FALSE(expected_seam_sounds({}, std::nullopt));
}

// The samples a check run writes for `expected`, the output's sound taken
// from `output` (output times) and the source's from `source`.
std::string check_samples(const std::vector<ExpectedSound>& expected, const std::vector<float>& output,
                          const std::vector<float>& source) {
  std::string bytes;
  auto put = [&](const std::vector<float>& samples) {
    for (float v : samples) {
      const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 0.99997f) * 32768));
      bytes.push_back(static_cast<char>(s & 0xff));
      bytes.push_back(static_cast<char>((s >> 8) & 0xff));
    }
  };
  for (const auto& sound : expected) {
    put(stretch_of(output, sound.seam, 0.4));
    if (sound.source_at) {
      const double from = std::max(0.0, *sound.source_at - 0.25);
      put(stretch_of(source, from, *sound.source_at + 0.1 + 0.25 - from));
    }
  }
  return bytes;
}

TEST(PiecesSoundCheck, VerdictsOnSamples) {
  const std::vector<float> source = noise(8.0);
  const std::vector<Segment> spans = {{0, 2.1}, {3.9, 7.0}};
  // The join as it should be, and with the sound edit (5-6 s to 2.0 s).
  auto joined = [&](double shift_after_seam, const std::optional<MovedAudio>& moved, bool silent_after_seam) {
    std::vector<float> out = stretch_of(source, 0, 2.1);
    const auto second = stretch_of(source, 3.9 - shift_after_seam, 3.1);
    out.insert(out.end(), second.begin(), second.end());
    if (moved) {
      const auto at = static_cast<std::size_t>(moved->at * kRate);
      const auto piece = stretch_of(source, moved->start - shift_after_seam, moved->end - moved->start);
      std::copy(piece.begin(), piece.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (silent_after_seam) std::fill(out.begin() + 21 * kRate / 10, out.end(), 0.0f);
    return out;
  };
  const auto plain = *expected_seam_sounds(spans, std::nullopt);
  EXPECT_TRUE(pieces_sound_in_step(check_samples(plain, joined(0, {}, false), source), plain, kTolerance));
  EXPECT_FALSE(pieces_sound_in_step(check_samples(plain, joined(0.07, {}, false), source), plain, kTolerance));
  EXPECT_FALSE(pieces_sound_in_step(check_samples(plain, joined(-0.07, {}, false), source), plain, kTolerance));
  EXPECT_FALSE(pieces_sound_in_step(check_samples(plain, joined(0, {}, true), source), plain, kTolerance));
  EXPECT_FALSE(pieces_sound_in_step(check_samples(plain, joined(0, {}, false), source).substr(2), plain, kTolerance));

  const MovedAudio move{5.0, 6.0, 2.0};
  const auto edited = *expected_seam_sounds(spans, AudioEdit{false, {move}, 1.0});
  EXPECT_TRUE(pieces_sound_in_step(check_samples(edited, joined(0, move, false), source), edited, kTolerance));
  // The edited sound against the unedited source fails, as a wrong edit does.
  EXPECT_FALSE(pieces_sound_in_step(check_samples(plain, joined(0, move, false), source), plain, kTolerance));
  EXPECT_FALSE(pieces_sound_in_step(check_samples(edited, joined(0.05, move, false), source), edited, kTolerance));
  EXPECT_FALSE(pieces_sound_in_step(check_samples(edited, joined(0, move, true), source), edited, kTolerance));
}

// Real outputs through the real check run: pink noise under a picture, the
// pieces 0-2.1 and 3.9-7.0 s joined by ffmpeg as they should be and with
// each fault; with the sound edit the same.
TEST(PiecesSoundCheck, RealOutputsWithEachFault) {
  testing::MediaTools tools;
  const auto source = tools.make("pink.mp4", {"-f", "lavfi", "-i", "anoisesrc=color=pink:d=10:a=0.3:r=48000", "-c:a",
                                              "aac", "-b:a", "192k"});
  const std::vector<Segment> spans = {{0, 2.1}, {3.9, 7.0}};
  struct Made {
    const char* name;
    const char* graph;  // over [0:a], into [a]
    bool edited;
    bool passes;
  } outputs[] = {
      {"joined", "[0:a]atrim=0:2.1[p0];[0:a]atrim=3.9:7,asetpts=PTS-STARTPTS[p1];[p0][p1]concat=n=2:v=0:a=1[a]", false,
       true},
      {"silent after the seam",
       "[0:a]atrim=0:2.1[p0];[0:a]atrim=3.9:7,asetpts=PTS-STARTPTS,volume=0[p1];[p0][p1]concat=n=2:v=0:a=1[a]", false,
       false},
      {"shifted after the seam",
       "[0:a]atrim=0:2.1[p0];[0:a]atrim=3.85:6.95,asetpts=PTS-STARTPTS[p1];[p0][p1]concat=n=2:v=0:a=1[a]", false,
       false},
      {"edited",
       "[0:a]atrim=0:2.1[p0];[0:a]atrim=3.9:7,asetpts=PTS-STARTPTS[p1];[p0][p1]concat=n=2:v=0:a=1,"
       "volume=0:enable='between(t,2,3)+between(t,3.2,4.2)'[b];[0:a]atrim=5:6,asetpts=PTS-STARTPTS,adelay=2000:all=1[m];"
       "[b][m]amix=inputs=2:duration=first:normalize=0[a]",
       true, true},
      {"edited, moved sound 50 ms late",
       "[0:a]atrim=0:2.1[p0];[0:a]atrim=3.9:7,asetpts=PTS-STARTPTS[p1];[p0][p1]concat=n=2:v=0:a=1,"
       "volume=0:enable='between(t,2,3.05)+between(t,3.2,4.2)'[b];[0:a]atrim=5:6,asetpts=PTS-STARTPTS,"
       "adelay=2050:all=1[m];[b][m]amix=inputs=2:duration=first:normalize=0[a]",
       true, false},
  };
  const AudioEdit edit{false, {{5.0, 6.0, 2.0}}, 1.0};
  for (const Made& made : outputs) {
    const std::string name = std::string(made.name) + ".m4a";
    const auto output = tools.make(name, {"-i", source.string(), "-filter_complex", made.graph, "-map", "[a]", "-c:a",
                                          "aac", "-b:a", "192k"});
    const auto expected = expected_seam_sounds(spans, made.edited ? std::optional(edit) : std::nullopt);
    ASSERT_TRUE(expected);
    const auto samples = tools.path(name + ".pcm");
    auto job = pieces_sound_check_job(output, source, *expected, samples);
    ASSERT_TRUE(job);
    ASSERT_TRUE(tools.run_job(*job)) << made.name;
    EXPECT_EQ(pieces_sound_in_step(testing::read_file(samples), *expected, kTolerance), made.passes) << made.name;
  }
}

}  // namespace
}  // namespace brova::tasks
