// A quick trim cut at key frames copies the sound: through Matroska once for
// its sound piece, and again into a Matroska output. ffmpeg 5.1 reads a
// copied Opus back from Matroska earlier by its pre-skip each time, so the
// cut takes each stream's own pre-skip into account. Judged by content on
// the "sync_*" fixture: the output's sound at each picture time is the
// source's, to the millisecond that Matroska's times keep (a sound that
// came out one or two pre-skips early, 6.5 or 13 ms with libopus's 312
// samples, 2.5 or 5 ms in its low-delay mode, fails).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "support/av_sync.h"
#include "support/fixture_media.h"
#include "content_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

struct OpusCut {
  const char* name;
  bool low_delay;  // the sound encoded anew in libopus's low-delay mode (pre-skip 120)
  double from;
  double to;  // past the source's end: to its end
  const char* extension;
};

void PrintTo(const OpusCut& c, std::ostream* os) { *os << c.name; }

class CopiedOpus : public ::testing::TestWithParam<OpusCut>, protected testing::ContentHarness {};

TEST_P(CopiedOpus, SoundStaysWithItsPicture) {
  const OpusCut& c = GetParam();
  fs::path input = testing::media_path("sync_opus.mkv");
  if (c.low_delay) {
    const fs::path remade = h.t.home / "low_delay.mkv";
    auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffmpeg",
                                    {"-v", "error", "-y", "-i", input.string(), "-map", "0", "-c:v", "copy", "-c:a",
                                     "libopus", "-application", "lowdelay", "-b:a", "96k", remade.string()}});
    ASSERT_TRUE(run.ok() && run->exit_code == 0);
    input = remade;
  }
  const testing::AvTimeline source = timeline(input);
  ASSERT_GT(source.frames.size(), 2u);
  ASSERT_FALSE(source.sound.empty());
  const double frame = source.frames[1] - source.frames[0];
  const double end = std::min(c.to, source.frames.back() + frame);

  const fs::path output = h.t.home / (std::string("out") + c.extension);
  const auto record = h.run_here(tasks::TrimRequest{input.string(), c.from, end, false}, output, facts);
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  ASSERT_EQ(record.via, "smart");

  // The output's first frame is the source's first at or after the start
  // (the head is re-encoded from there).
  const testing::AvTimeline out = timeline(output);
  ASSERT_FALSE(out.frames.empty());
  const double first = *std::lower_bound(source.frames.begin(), source.frames.end(), c.from - 0.0005);
  int compared = 0;
  for (double at = 0.1; at < end - first - 0.15; at += 0.5) {
    auto lag = testing::sound_lag(out.sound, out.frames.front() + at, source.sound, first + at);
    ASSERT_TRUE(lag) << "the output's sound at " << at << " s is not the source's";
    EXPECT_NEAR(*lag, 0.0, 0.002) << "at " << at << " s of the output";
    ++compared;
  }
  EXPECT_GE(compared, 4);
}

// From within a group, from 0 and to the end; into Matroska (copied twice
// through it), into MP4 (once) and into MOV, which takes no Opus: there the
// copied sound is encoded to AAC in the joining step.
INSTANTIATE_TEST_SUITE_P(
    Cuts, CopiedOpus,
    ::testing::Values(OpusCut{"Mid", false, 3.31, 9.7, ".mkv"}, OpusCut{"FromZero", false, 0, 5.5, ".mkv"},
                      OpusCut{"ToTheEnd", false, 9.371, 100, ".mkv"}, OpusCut{"MidIntoMp4", false, 3.31, 9.7, ".mp4"},
                      OpusCut{"MidIntoMov", false, 3.31, 9.7, ".mov"},
                      OpusCut{"FromZeroIntoMov", false, 0, 5.5, ".mov"},
                      OpusCut{"ToTheEndIntoMov", false, 9.371, 100, ".MOV"},
                      OpusCut{"LowDelayMid", true, 3.31, 9.7, ".mkv"},
                      OpusCut{"LowDelayToTheEnd", true, 9.371, 100, ".mkv"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brova::orchestrator
