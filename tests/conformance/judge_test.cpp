// The judge refuses what it must: results made from a conformance source by
// plain ffmpeg, once right and once with one fault each (sound gone silent,
// sound 20 ms late, a frame dropped, a frame repeated, a result too short,
// sound running long), judged as the exact trim 4.023-12.13 s would be.
#include <gtest/gtest.h>

#include "conformance/judge.h"
#include "support/test_app.h"

namespace brova::testing {
namespace {
namespace fs = std::filesystem;

constexpr double kFrom = 4.023;
constexpr double kTo = 12.13;

struct Fault {
  const char* name;
  std::vector<std::string> options;  // ffmpeg output options that make it
  bool frames_ok, sound_ok, length_ok;
};

class ConformanceJudge : public ::testing::TestWithParam<Fault> {
 protected:
  TestApp t;
  ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
};

TEST_P(ConformanceJudge, RefusesTheFaultAndNothingElse) {
  const Fault& fault = GetParam();
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "bframes.mp4";
  const fs::path output = t.home.path() / "made.mkv";
  ffmpeg::ToolArgs args = {"-v", "error", "-ss", std::to_string(kFrom), "-i", input.string(),
                           "-t", std::to_string(kTo - kFrom), "-c:v", "libx264", "-crf", "12", "-c:a", "pcm_s16le"};
  args.insert(args.end(), fault.options.begin(), fault.options.end());
  args.push_back(output.string());
  auto made = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
  ASSERT_TRUE(made.ok() && made->exit_code == 0) << (made.ok() ? made->stderr_bytes : "");

  auto source = read_av_timeline(runner, input, t.home.path());
  auto result = read_av_timeline(runner, output, t.home.path());
  ASSERT_TRUE(source && result);
  const SourceSpan span{&*source, kFrom, kTo};
  const Verdict verdict = judge(*result, {{span}, {{span, std::nullopt}}, kTo - kFrom});
  std::string faults;
  for (const auto& text : verdict.faults) faults += "\n  " + text;
  EXPECT_EQ(verdict.frames_ok, fault.frames_ok) << verdict.figures << faults;
  EXPECT_EQ(verdict.sound_ok, fault.sound_ok) << verdict.figures << faults;
  EXPECT_EQ(verdict.length_ok, fault.length_ok) << verdict.figures << faults;
}

INSTANTIATE_TEST_SUITE_P(
    Made, ConformanceJudge,
    ::testing::Values(Fault{"Right", {}, true, true, true},
                      Fault{"SoundSilentAfter3s", {"-af", "volume=enable='gt(t,3)':volume=0"}, true, false, true},
                      Fault{"Sound20msLate", {"-af", "adelay=20,atrim=end=8.107"}, true, false, true},
                      Fault{"FrameDropped", {"-vf", "select='not(eq(n,40))'", "-fps_mode", "passthrough"}, false,
                            true, true},
                      Fault{"FrameRepeated", {"-vf", "loop=loop=1:size=1:start=40", "-fps_mode", "passthrough"},
                            false, true, true},
                      Fault{"TwoFramesShort", {"-t", std::to_string(kTo - kFrom - 0.067)}, false, true, false},
                      Fault{"SoundRunsLong", {"-af", "apad=pad_dur=0.1"}, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brova::testing
