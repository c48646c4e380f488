// The quick route against the slow one, on whole outputs: a smart cut and
// the exact trim of the same range, both through the task runner with the
// real ffmpeg, over a table of files (B-frames or none, H.264 and HEVC,
// MP4, Matroska and MPEG-TS, a range on a key frame, sound or none). The
// smart cut must show the exact trim's pictures at the exact trim's times,
// the pictures from its first key frame on must decode bit for bit as the
// source's, and its sound must have the exact trim's mode, length and
// timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "decoded_output.h"
#include "task_harness.h"
#include "tasks/smart_numbers.h"
#include "tasks/smart_plan.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr double kAudioFrame = 1024.0 / kRate;

struct RouteCase {
  const char* name;
  const char* fixture;
  const char* input;  // its extension is the container the fixture is copied into
  double start;
  double end;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

// One decoded picture: its time (from the file's start, as plans count it)
// and the hash of its pixels.
struct Picture {
  double at = 0;
  std::string hash;
};

// The first sound stream's mode and its samples (the first channel).
struct Sound {
  std::string mode;  // "sample rate, channels"
  std::vector<std::int16_t> first_channel;
  double starts_after_picture = 0;  // seconds
};

class SmartAgainstExact : public ::testing::TestWithParam<RouteCase> {
 protected:
  testing::TaskHarness h;
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(60));

  fs::path home() const { return h.t.home.path(); }

  ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(h.t.app);

  std::string tool(std::string_view program, const std::vector<std::string>& args) const {
    return testing::run_tool(runner, program, args);
  }

  // Every picture of the first video stream, in presentation order; with
  // `from_first` its times count from the first one.
  std::vector<Picture> pictures(const fs::path& file, bool from_first = true) const {
    const std::string listing = tool("ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode",
                                                "passthrough", "-f", "framemd5", "-"});
    std::vector<Picture> found;
    double time_base = 0;
    for (auto line : tasks::text_lines(listing)) {
      if (line.starts_with("#tb 0:")) {
        auto parts = tasks::split_at(line.substr(6), '/');
        auto num = tasks::parse_float(tasks::trim_white_space(parts[0]));
        auto den = parts.size() > 1 ? tasks::parse_float(tasks::trim_white_space(parts[1])) : std::nullopt;
        if (num && den && *den > 0) time_base = *num / *den;
        continue;
      }
      if (line.empty() || line[0] == '#') continue;
      auto fields = tasks::split_at(line, ',');
      if (fields.size() < 6) continue;
      auto pts = tasks::parse_float(tasks::trim_white_space(fields[2]));
      found.push_back({pts.value_or(NAN) * time_base, std::string(tasks::trim_white_space(fields[5]))});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    if (from_first && !found.empty()) {
      const double first = found.front().at;
      for (auto& picture : found) picture.at -= first;
    }
    return found;
  }

  Sound sound(const fs::path& file) const {
    Sound found;
    found.mode = std::string(tasks::trim_white_space(tool(
        "ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate,channels", "-of",
                    "csv=p=0", file.string()})));
    if (found.mode.empty()) return found;
    found.starts_after_picture =
        testing::first_frame_time(runner, file, "a") - testing::first_frame_time(runner, file, "v");
    found.first_channel = testing::mono_samples(runner, file, kRate, {"-af", "pan=mono|c0=c0"}, home() / "sound.pcm");
    return found;
  }

  fs::path input(const RouteCase& c) const {
    const fs::path path = home() / c.input;
    tool("ffmpeg", {"-v", "error", "-y", "-i", testing::media_path(c.fixture), "-c", "copy", path.string()});
    return path;
  }
};

// The power of `hz` in the 0.1 s of `sound` from sample `from` (long
// enough to tell pitches 20 Hz apart).
double power_at(const std::vector<std::int16_t>& sound, long from, double hz) {
  const long length = kRate / 10;
  if (from < 0 || from + length > static_cast<long>(sound.size())) return 0;
  const double c = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
  double s1 = 0, s2 = 0;
  for (long i = from; i < from + length; ++i) {
    const double s0 = sound[static_cast<std::size_t>(i)] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Where, near `around` seconds of `sound`, the pitch of source second
// `second` gives way to the next one's (200 Hz + 20 Hz a second): the first
// window in which the next one sounds stronger, its start in seconds
// (about 0.05 s before the change); none when it does not within 0.2 s.
std::optional<double> pitch_change(const std::vector<std::int16_t>& sound, double around, int second) {
  const double before = 200.0 + 20.0 * second;
  const double after = before + 20.0;
  for (long at = static_cast<long>((around - 0.2) * kRate); at < static_cast<long>((around + 0.2) * kRate); at += 24) {
    if (power_at(sound, at, after) > power_at(sound, at, before)) return static_cast<double>(at) / kRate;
  }
  return std::nullopt;
}

TEST_P(SmartAgainstExact, SameFramesTimesAndSound) {
  const RouteCase& c = GetParam();
  const fs::path source = input(c);
  const std::string extension = fs::path(c.input).extension().string();

  const tasks::TrimRequest quick_trim{source.string(), c.start, c.end, false};
  auto prepared = prepare_task(h.t.app, quick_trim, home() / ("smart" + extension), false);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(prepared->smart_plan);
  const tasks::SmartCutPlan plan = *prepared->smart_plan;
  const auto smart = h.run_here(quick_trim, home() / ("smart" + extension), facts);
  ASSERT_EQ(smart.state, TaskState::done) << smart.error.value_or("");
  ASSERT_EQ(smart.via, "smart");
  const auto exact = h.run_here(tasks::TrimRequest{source.string(), c.start, c.end, true},
                                home() / ("exact" + extension), facts);
  ASSERT_EQ(exact.state, TaskState::done) << exact.error.value_or("");

  // The source's pictures of the range at their times, as the exact trim
  // shows them: the head re-encodes just the frames before the first key
  // frame. (The exact trim writes a constant frame rate: a cut between two
  // frames may cost it the last one.)
  const auto quick = pictures(smart.output);
  const auto slow = pictures(exact.output);
  ASSERT_EQ(quick.size(), plan.frames.size());
  for (std::size_t i = 0; i < quick.size(); ++i) ASSERT_NEAR(quick[i].at, plan.frames[i], 0.0015) << "frame " << i;
  ASSERT_FALSE(slow.empty());
  EXPECT_LE(std::max(quick.size(), slow.size()) - std::min(quick.size(), slow.size()), 1u);
  const double frame = quick.size() > 1 ? quick[1].at - quick[0].at : 0.0;
  EXPECT_NEAR(quick.back().at, slow.back().at, frame + 0.0015);

  // From the first key frame to the tail, the source's own pictures, one
  // after the other.
  const auto original = pictures(source, false);
  const auto middle = std::find_if(quick.begin(), quick.end(), [&](const Picture& p) {
    return p.at >= plan.copy_start - plan.cut_start - 0.0005;
  });
  ASSERT_NE(middle, quick.end());
  const auto anchor = std::find_if(original.begin(), original.end(), [&](const Picture& p) {
    return p.hash == middle->hash && std::abs(p.at - plan.copy_start) < 0.1;
  });
  ASSERT_NE(anchor, original.end()) << "the first key frame is not the source's";
  std::uint64_t copied = 0;
  for (auto picture = middle, same = anchor; picture != quick.end(); ++picture, ++same) {
    if (picture->at >= plan.copy_end - plan.cut_start - 0.0005) break;
    ASSERT_NE(same, original.end());
    EXPECT_EQ(picture->hash, same->hash) << "picture at " << picture->at << " s of the cut";
    EXPECT_NEAR(picture->at - middle->at, same->at - anchor->at, 0.0015);
    ++copied;
  }
  EXPECT_EQ(copied, plan.copy_packets);

  // The sound: same mode, same length, in step with the exact trim's.
  const Sound quick_sound = sound(smart.output);
  const Sound slow_sound = sound(exact.output);
  EXPECT_EQ(quick_sound.mode, slow_sound.mode);
  if (slow_sound.mode.empty()) return;
  const double quick_s = static_cast<double>(quick_sound.first_channel.size()) / kRate;
  const double slow_s = static_cast<double>(slow_sound.first_channel.size()) / kRate;
  EXPECT_NEAR(quick_s, slow_s, kAudioFrame + 0.002);
  // The pitch changes at every whole second of the source: at the same
  // instants of the picture in both, but for the copied sound's packet (it
  // is cut at whole packets).
  for (int second = static_cast<int>(std::ceil(c.start + 0.2)); second < c.end - 0.2; ++second) {
    const double expected = second - c.start;
    const auto quick_change = pitch_change(quick_sound.first_channel, expected, second - 1);
    const auto slow_change = pitch_change(slow_sound.first_channel, expected, second - 1);
    ASSERT_TRUE(quick_change && slow_change) << "second " << second;
    EXPECT_NEAR(*quick_change + quick_sound.starts_after_picture, *slow_change + slow_sound.starts_after_picture,
                kAudioFrame + 0.003)
        << "second " << second;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SmartAgainstExact,
    ::testing::Values(RouteCase{"H264Mp4HeadAndTail", "pitch_h264.mp4", "in.mp4", 3.3, 9.7},
                      RouteCase{"H264MkvHeadAndTail", "pitch_h264.mp4", "in.mkv", 2.5, 10.3},
                      RouteCase{"H264TsHeadAndTail", "pitch_h264.mp4", "in.ts", 3.3, 9.7},
                      RouteCase{"HevcMp4HeadAndTail", "pitch_hevc.mp4", "in.mp4", 3.3, 9.7},
                      RouteCase{"OnAKeyFrameToTheEnd", "pitch_h264.mp4", "in.mp4", 4.0, 12.0},
                      RouteCase{"NoBFramesNoSound", "h264_no_bframes.mp4", "in.mp4", 0.5, 2.5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brova::orchestrator
