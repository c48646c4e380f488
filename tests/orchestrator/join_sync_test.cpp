// Joins judged by content with the real ffmpeg: two sources made at test
// time (a white frame and a beep together every second over noise) of
// unequal length are joined by stream copy or by re-encoding, and in the
// output every beep must start with its white frame and the sound just
// after the seam and at the end must be each source's sound of the same
// picture time, to within one audio frame. The cases carry the traits that
// move a second file's sound: AAC priming, the first file's sound ending
// before its picture, a picture that starts after its sound, sample rates
// that differ, other containers and codecs.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include <fmt/format.h>

#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "decoded_output.h"
#include "support/av_sync.h"
#include "content_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;
using testing::AvTimeline;

struct JoinSource {
  double length;           // of the picture, seconds
  double sound_short = 0;  // the sound ends this much before the picture
  int sample_rate = 48000;
  const char* sound = "-c:a aac -b:a 128k";
  double picture_late = 0;  // the picture starts this much after the sound
};

struct JoinCase {
  const char* name;
  const char* extension;
  JoinSource first;
  JoinSource second;
  const char* via;      // "copy" or "recode", as the task reports it
  double audio_frame;   // seconds of one frame of the sound codec
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class JoinSync : public ::testing::TestWithParam<JoinCase>, protected testing::ContentHarness {
 protected:
  fs::path make(const std::string& name, const JoinSource& source) {
    const fs::path file = h.t.home / name;
    const std::string beep = "if(lt(mod(t,1),0.03),0.6*sin(2*PI*(500*mod(t,1)+41666.6667*mod(t,1)*mod(t,1))),0)";
    std::vector<std::string> args = {
        "-v", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=160x120:rate=30:duration=16,drawbox=w=iw:h=ih:color=white:t=fill:enable='eq(mod(n,30),0)'",
        "-f", "lavfi", "-i",
        fmt::format("aevalsrc='0.1*(2*random(0)-1)+{}':sample_rate={}:duration=16", beep, source.sample_rate),
        "-map", "0:v", "-map", "1:a", "-t", ffmpeg::format_arg_number(source.length), "-vf",
        fmt::format("trim=start={}", ffmpeg::format_arg_number(source.picture_late)), "-af",
        fmt::format("atrim=end={}", ffmpeg::format_arg_number(source.length - source.sound_short)), "-c:v",
        "libx264", "-preset", "veryfast", "-g", "30", "-bf", "2", "-pix_fmt", "yuv420p"};
    for (auto option : tasks::split_at(source.sound, ' ')) args.emplace_back(option);
    args.push_back(file.string());
    testing::run_tool(runner, "ffmpeg", args);
    return file;
  }

};

TEST_P(JoinSync, EachFilesSoundStaysWithItsPicture) {
  const JoinCase& c = GetParam();
  const fs::path first = make(std::string("first") + c.extension, c.first);
  const fs::path second = make(std::string("second") + c.extension, c.second);
  const fs::path output = h.t.home / (std::string("joined") + c.extension);
  const auto record = h.run_here(tasks::JoinRequest{{first.string(), second.string()}}, output, facts);
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  EXPECT_EQ(record.via, c.via);

  const AvTimeline sources[] = {timeline(first), timeline(second)};
  const AvTimeline out = timeline(output);
  ASSERT_EQ(out.frames.size(), sources[0].frames.size() + sources[1].frames.size());
  const double tolerance = c.audio_frame + 0.002;

  // Each beep with its white frame.
  int beeps = 0;
  double worst_beep = 0;
  const auto offsets = testing::beep_offsets(out);
  const double sound_end = static_cast<double>(out.sound.size()) / testing::kSyncRate;
  for (std::size_t i = 0; i < out.flashes.size(); ++i) {
    if (out.flashes[i] - out.frames.front() < 0.06 || out.flashes[i] + 0.06 > sound_end) continue;
    if (!offsets[i]) {
      ADD_FAILURE() << "no beep at the white frame of " << out.flashes[i] << " s";
      continue;
    }
    EXPECT_NEAR(*offsets[i], 0.0, tolerance) << "beep of the white frame at " << out.flashes[i] << " s";
    worst_beep = std::max(worst_beep, std::abs(*offsets[i]));
    ++beeps;
  }
  EXPECT_GE(beeps, static_cast<int>(c.first.length + c.second.length) - 3);

  // Each file's sound at its start, just after the seam, and at its end.
  int compared = 0;
  double worst_lag = 0;
  std::size_t frame = 0;
  for (const AvTimeline& source : sources) {
    const double out_start = out.frames[frame];
    const double source_start = source.frames.front();
    const double sound_length = static_cast<double>(source.sound.size()) / testing::kSyncRate - source_start;
    for (double at : {0.15, 0.6, sound_length - 0.25}) {
      auto lag = testing::sound_lag(out.sound, out_start + at, source.sound, source_start + at);
      if (!lag) {
        ADD_FAILURE() << "the output's sound at " << out_start + at << " s is not its source's";
        continue;
      }
      EXPECT_NEAR(*lag, 0.0, tolerance) << "at " << out_start + at << " s of the output";
      worst_lag = std::max(worst_lag, std::abs(*lag));
      ++compared;
    }
    frame += source.frames.size();
  }
  EXPECT_EQ(compared, 6);
  std::cout << fmt::format("[join sync] {} via {}: worst beep {:.1f} ms, worst sound lag {:.1f} ms\n", c.name,
                           record.via.value_or("-"), 1000 * worst_beep, 1000 * worst_lag);
}

constexpr double kAac = 1024.0 / 48000;
constexpr JoinSource kLong{5.5};
constexpr JoinSource kShort{3.2};
constexpr JoinSource kLongSoundShort{5.5, 0.05};
constexpr JoinSource kLong44{5.5, 0, 44100};
constexpr JoinSource kLongPictureLate{5.5, 0, 48000, "-c:a aac -b:a 128k", 0.2};
constexpr JoinSource kLongOpus{5.5, 0.05, 48000, "-c:a libopus -b:a 96k"};
constexpr JoinSource kShortOpus{3.2, 0, 48000, "-c:a libopus -b:a 96k"};

INSTANTIATE_TEST_SUITE_P(
    Joins, JoinSync,
    ::testing::Values(JoinCase{"CopyUnequalLengths", ".mp4", kLong, kShort, "copy", kAac},
                      JoinCase{"CopyFirstSoundEndsEarly", ".mp4", kLongSoundShort, kShort, "copy", kAac},
                      JoinCase{"CopyMkvFirstSoundEndsEarly", ".mkv", kLongSoundShort, kShort, "copy", kAac},
                      JoinCase{"CopyMpegTs", ".ts", kLongSoundShort, kShort, "copy", kAac},
                      JoinCase{"CopyMkvOpus", ".mkv", kLongOpus, kShortOpus, "copy", 960.0 / 48000},
                      JoinCase{"RecodeFirstSoundEndsEarly", ".mp4", kLongSoundShort, JoinSource{3.2, 0, 44100},
                               "recode", kAac},
                      JoinCase{"RecodeSampleRates", ".mp4", kLong44, kShort, "recode", 1024.0 / 44100},
                      JoinCase{"RecodePictureStartsLate", ".mp4", kLongPictureLate, JoinSource{3.2, 0, 44100},
                               "recode", kAac}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brova::orchestrator
