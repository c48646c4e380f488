// Picture and sound in step: under a private X screen and sound server a
// window flashes white as a beep sounds; in the saved clip each beep's onset
// lies where its flash was, and the sound lasts as long as it should.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "clips/clip_save.h"
#include "clips/clips_service.h"
#include "clips/desktop_rig.h"
#include "clips/feedback_fakes.h"
#include "clips/sync_rig.h"
#include "support/recording_notifier.h"
#include "support/test_app.h"

namespace brova::clips {
namespace {

constexpr double kTolerance = 0.040;  // seconds either way

// (time, value) for each frame ffmpeg's metadata printer reports `key` in.
std::vector<std::pair<double, double>> metadata_series(const std::string& text, const std::string& key) {
  std::vector<std::pair<double, double>> series;
  std::istringstream lines(text);
  std::string line;
  double at = 0;
  while (std::getline(lines, line)) {
    if (auto time = line.find("pts_time:"); time != std::string::npos) {
      at = std::strtod(line.c_str() + time + 9, nullptr);
    } else if (line.starts_with(key + "=")) {
      series.emplace_back(at, std::strtod(line.c_str() + key.size() + 1, nullptr));
    }
  }
  return series;
}

std::string run_tool(const ffmpeg::FfmpegRunner& runner, const char* tool, const ffmpeg::ToolArgs& args) {
  auto run = ffmpeg::run_process({std::chrono::seconds(120), runner, tool, args});
  return run ? run->stdout_bytes : std::string();
}

// A flash in the clip: its first white frame and the frame before it.
struct FlashFrame {
  double white = 0;
  double before = 0;
};

std::vector<FlashFrame> flash_frames(const ffmpeg::FfmpegRunner& runner, const std::string& clip) {
  std::string key = "lavfi.signalstats.YAVG";
  auto luma = metadata_series(
      run_tool(runner, "ffmpeg",
               {"-v", "error", "-copyts", "-i", clip, "-map", "0:v", "-vf",
                "signalstats,metadata=print:key=" + key + ":file=-", "-f", "null", "-"}),
      key);
  std::vector<FlashFrame> flashes;
  for (std::size_t i = 1; i < luma.size(); ++i)
    if (luma[i].second > 128 && luma[i - 1].second <= 128) flashes.push_back({luma[i].first, luma[i - 1].first});
  return flashes;
}

// Onsets: the first millisecond louder than -20 dB after at least 100 ms
// without one.
std::vector<double> beep_onsets(const ffmpeg::FfmpegRunner& runner, const std::string& clip) {
  std::string key = "lavfi.astats.Overall.Peak_level";
  auto level = metadata_series(
      run_tool(runner, "ffmpeg",
               {"-v", "error", "-copyts", "-i", clip, "-map", "0:a", "-af",
                "asetnsamples=n=48:p=0,astats=metadata=1:reset=1,ametadata=print:key=" + key + ":file=-", "-f",
                "null", "-"}),
      key);
  std::vector<double> onsets;
  std::size_t quiet = 0;
  for (const auto& [at, db] : level) {
    if (db > -20) {
      if (quiet >= 100) onsets.push_back(at);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

// A clip's streams as ffprobe gives them (seconds).
struct Span {
  double start = 0;
  double length = 0;
  double end() const { return start + length; }
};
struct ClipSpans {
  Span video;
  Span audio;
  std::string text;  // ffprobe's own words, for messages
};

ClipSpans clip_spans(const ffmpeg::FfmpegRunner& runner, const std::string& clip) {
  ClipSpans spans;
  spans.text = run_tool(
      runner, "ffprobe",
      {"-v", "error", "-show_entries", "stream=codec_type,start_time,duration", "-of", "csv=p=0", clip});
  std::istringstream lines(spans.text);
  std::string line;
  while (std::getline(lines, line)) {
    Span span;
    char comma = 0;
    std::istringstream fields(line.substr(line.find(',') + 1));
    fields >> span.start >> comma >> span.length;
    if (line.starts_with("video,")) spans.video = span;
    if (line.starts_with("audio,")) spans.audio = span;
  }
  return spans;
}

// Settings that record the game in front into `folder`, without the save's
// chime and card.
ClipsSettings game_settings(const testing::ScratchDir& folder, std::uint32_t seconds, std::uint32_t fps) {
  ClipsSettings settings;
  settings.enabled = true;
  settings.source = ClipsSource::game;
  settings.overlay = false;
  settings.sound = false;
  settings.duration_s = seconds;
  settings.fps = fps;
  settings.folder = folder.path().string();
  return settings;
}

// The recorder, started with `settings` and the software encoder; the
// user's feedback reaches fakes.
std::shared_ptr<Clips> start_recorder(testing::TestApp& app, const ClipsSettings& settings) {
  app.app->manage<platform::Notifier>(std::make_shared<testing::RecordingNotifier>());
  app.app->manage<platform::SoundPlayer>(std::make_shared<testing::RecordingSoundPlayer>());
  auto clips = make_clips(app.app, settings);
  app.app->manage(clips);
  clips->start_service([] { return std::vector<CaptureEncoder>{CaptureEncoder::libx264}; });
  (void)clips->apply_settings(settings);
  return clips;
}

TEST(ClipSync, EachBeepLandsOnItsFlashInTheSavedClip) {
  testing::XvfbScreen screen("320x240x24");
  ASSERT_TRUE(screen.ok());
  testing::PulseServer sound;
  ASSERT_TRUE(sound.ok());
  testing::TestApp app;
  testing::ScratchDir folder;
  testing::FullScreenGame game("Sync Rig");
  ASSERT_TRUE(game.ok());
  testing::FlashBeepRig rig(game.window_id());  // the window is black from here on
  ASSERT_TRUE(rig.ok());
  ClipsSettings settings = game_settings(folder, 10, 60);
  settings.cursor = false;
  auto clips = start_recorder(app, settings);

  auto& buffer = *clips->core->buffer;
  auto ring_ends = [&] {
    std::lock_guard lock(buffer.mutex);
    return std::pair{buffer.video.segments().empty() ? 0 : buffer.video.segments().back().end_pts,
                     buffer.audio.segments().empty() ? 0 : buffer.audio.segments().back().end_pts};
  };
  ASSERT_TRUE(testing::eventually(
      [&] {
        std::lock_guard lock(buffer.mutex);
        return buffer.video.held_ticks() >= 2 * kTicksPerSecond && buffer.audio.held_ticks() >= 2 * kTicksPerSecond;
      },
      std::chrono::seconds(120)))
      << app.tool_log();

  auto pairs = rig.run(4);
  // The rings go on past the last pair before the save.
  auto [video_end, audio_end] = ring_ends();
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto [video, audio] = ring_ends();
        return video >= video_end + 3 * kTicksPerSecond / 2 && audio >= audio_end + 3 * kTicksPerSecond / 2;
      },
      std::chrono::seconds(120)))
      << app.tool_log();
  auto saved = save_clip(clips);
  ASSERT_TRUE(saved) << clips_error_key(saved.error()) << app.tool_log();
  clips->shutdown();

  auto runner = ffmpeg::ffmpeg_runner(app.app);
  auto flashes = flash_frames(runner, saved->path);
  auto onsets = beep_onsets(runner, saved->path);
  // The clip begins before the first pair; a loaded machine may have kept
  // the last ones out of it.
  std::size_t matched = std::min({flashes.size(), onsets.size(), pairs.size()});
  ASSERT_GE(matched, 2u) << flashes.size() << " flashes, " << onsets.size() << " beeps";
  for (std::size_t i = 0; i < matched; ++i) {
    // Where the flash happened, by the beep and what the rig measured; it
    // must lie between the frame before the white one and the white one.
    double expected_flash = onsets[i] + static_cast<double>(pairs[i].flash_after_beep) / 1e7;
    double slack = kTolerance + static_cast<double>(pairs[i].uncertainty) / 1e7;
    std::string seen = fmt::format("pair {}: beep at {:.3f} s, frames {:.3f}..{:.3f} s, flash {:.1f} ms after the beep",
                                   i, onsets[i], flashes[i].before, flashes[i].white,
                                   static_cast<double>(pairs[i].flash_after_beep) / 1e4);
    EXPECT_GE(expected_flash, flashes[i].before - slack) << seen;
    EXPECT_LE(expected_flash, flashes[i].white + slack) << seen;
  }

  const auto spans = clip_spans(runner, saved->path);
  const auto& [video, audio, streams] = spans;
  EXPECT_GT(video.length, 3.0) << streams;
  // The sound reaches back one second more than asked, or to the picture's
  // start when that is nearer; the picture itself may reach further, to the
  // key frame before (far back when a loaded machine spaced them out).
  const double sound_end = audio.end();
  EXPECT_NEAR(audio.start, std::max(video.start, sound_end - (settings.duration_s + 1.0)), 0.100) << streams;
}

// Also recording the microphone, beside the game's sound: a microphone that
// hands its sound over seconds at a time (the server's own tone two seconds
// at a time; a pipe fed in bursts of 1.5 to 3 s) is heard in every tenth of
// a second of the clip, up to the picture's end.
TEST(ClipSync, AMicrophoneThatDeliversInBurstsIsHeardUpToThePicturesEnd) {
  for (auto mic : {testing::PulseServer::Mic::tone, testing::PulseServer::Mic::bursts}) {
    SCOPED_TRACE(mic == testing::PulseServer::Mic::tone ? "two-second deliveries" : "bursts of 1.5 to 3 s");
    testing::GameDesktop desktop(mic, "Tone Rig");
    ASSERT_TRUE(desktop.ok());
    testing::TestApp app;
    ClipsSettings settings = game_settings(desktop.folder, 5, 30);
    settings.mic = true;
    auto clips = start_recorder(app, settings);

    auto& buffer = *clips->core->buffer;
    ASSERT_TRUE(testing::eventually(
        [&] {
          std::lock_guard lock(buffer.mutex);
          return buffer.video.held_ticks() >= 7 * kTicksPerSecond && buffer.audio.held_ticks() >= 7 * kTicksPerSecond;
        },
        std::chrono::seconds(120)))
        << app.tool_log();
    auto saved = save_clip(clips);
    clips->shutdown();
    ASSERT_TRUE(saved) << clips_error_key(saved.error()) << app.tool_log();

    auto runner = ffmpeg::ffmpeg_runner(app.app);
    const auto spans = clip_spans(runner, saved->path);
    EXPECT_NEAR(spans.audio.end(), spans.video.end(), 0.1) << spans.text;
    EXPECT_GE(spans.audio.length, 5.0) << spans.text;
    std::string key = "lavfi.astats.Overall.RMS_level";
    auto level = metadata_series(
        run_tool(runner, "ffmpeg",
                 {"-v", "error", "-i", saved->path, "-map", "0:a", "-af",
                  "asetnsamples=n=4800:p=0,astats=metadata=1:reset=1,ametadata=print:key=" + key + ":file=-", "-f",
                  "null", "-"}),
        key);
    ASSERT_GE(level.size(), 50u) << "tenths of a second of sound";
    // The tone is at -9 dB; a tenth with 50 ms missing is at -12. The last
    // tenth may be a piece of one.
    std::vector<double> quiet;
    for (std::size_t i = 0; i + 1 < level.size(); ++i)
      if (level[i].second < -12) quiet.push_back(level[i].first);
    EXPECT_TRUE(quiet.empty()) << quiet.size() << " of " << level.size() << " tenths without the whole tone, the first at "
                               << quiet.front() << " s";
  }
}

}  // namespace
}  // namespace brova::clips
