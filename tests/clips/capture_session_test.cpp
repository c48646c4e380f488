// Capture sessions with the real ffmpeg: a picture that cannot start, and a
// whole session under a private X screen and sound server.
#include "clips/capture_session.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "clips/desktop_rig.h"
#include "support/eventually.h"
#include "support/test_app.h"

namespace brova::clips {
namespace {

// Child processes of this test process.
int child_count() {
  int count = 0;
  std::string self = std::to_string(::getpid());
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(dir)) {
      if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
      std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      auto close = text.rfind(')');
      if (close == std::string::npos || text.find("(ffmpeg)") == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      std::string state, parent;
      if (rest >> state >> parent && parent == self && state != "Z") ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// A sound device that never delivers anything (the pump then writes silence).
platform::CaptureOpener silent_opener() {
  return [](const platform::AudioSource&, std::uint16_t,
            const platform::CaptureLog&) -> Result<std::unique_ptr<platform::CaptureDevice>> {
    return err(std::string("sin sonido en la prueba"));
  };
}

CapturePlan small_plan(const std::string& display) {
  CapturePlan plan;
  plan.display = display;
  plan.grab = {0, 0, 320, 240};
  plan.width = 320;
  plan.height = 240;
  plan.frame_rate = 30;
  plan.bit_rate = capture_bit_rate(320, 240, 30);
  plan.cursor = false;
  plan.encoder = CaptureEncoder::libx264;
  return plan;
}

TEST(CaptureSession, PictureThatCannotStartReleasesTheAudioThreads) {
  testing::TestApp app;
  testing::ScratchDir pipes;
  auto buffer = std::make_shared<ReplayBuffer>(30);
  CaptureEnvironment environment{ffmpeg::ffmpeg_runner(app.app), buffer, silent_opener(), pipes.path()};
  auto plan = small_plan(":4242");  // no such screen
  std::uint64_t first_pipe = pipe_counter().load();
  std::vector<AudioInput> inputs = {{platform::SystemSound{}, 160000, 2},
                                    {platform::MicrophoneSound{}, 160000, 1}};
  auto session = start_capture(environment, plan, inputs);
  ASSERT_TRUE(session) << session.error();
  ASSERT_EQ(plan.pipe_inputs.size(), 2u);
  EXPECT_EQ(std::filesystem::path(plan.pipe_inputs[0].name).filename(),
            fmt::format("brova-{}-{}-audio-0", ::getpid(), first_pipe));
  EXPECT_EQ(std::filesystem::path(plan.pipe_inputs[1].name).filename(),
            fmt::format("brova-{}-{}-audio-1", ::getpid(), first_pipe + 1));
  EXPECT_EQ(std::filesystem::status(plan.pipe_inputs[0].name).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(buffer->video.config_key(), "320x240@30 libx264 audio=2,1");
  EXPECT_EQ(session->audio_thread_count(), 2u);

  ASSERT_TRUE(testing::eventually([&] { return session->picture_ended(); }));
  auto outcome = stop_capture(std::move(*session));  // would hang if an audio thread stayed blocked
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->produced_output);
  EXPECT_FALSE(outcome->cancelled);
  EXPECT_NE(outcome->exit_code, 0);
  EXPECT_NE(app.tool_log().find("ffmpeg (clips)"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(pipes.path()));  // the pipes are gone
  EXPECT_EQ(child_count(), 0);
}

TEST(CaptureSession, RecordsPictureAndSoundIntoTheRings) {
  testing::XvfbScreen screen("320x240x24");
  ASSERT_TRUE(screen.ok());
  testing::PulseServer sound;
  ASSERT_TRUE(sound.ok());
  testing::TestApp app;
  testing::ScratchDir pipes;
  auto buffer = std::make_shared<ReplayBuffer>(1);  // keeps 1 + 2 seconds
  CaptureEnvironment environment{ffmpeg::ffmpeg_runner(app.app), buffer, platform::open_capture_device,
                                 pipes.path()};
  auto plan = small_plan(screen.display());
  std::vector<AudioInput> inputs = {{platform::SystemSound{}, 160000, 2},
                                    {platform::MicrophoneSound{}, 160000, 1}};
  auto session = start_capture(environment, plan, inputs);
  ASSERT_TRUE(session) << session.error();

  // Runs until the rings have dropped their first segments: they then hold
  // the whole duration.
  std::int64_t first_start = -1;
  bool evicted = testing::eventually([&] {
    std::lock_guard lock(buffer->mutex);
    const auto& video = buffer->video.segments();
    if (video.empty() || buffer->audio.segments().empty()) return false;
    if (first_start < 0) first_start = video.front().start_pts;
    return video.front().start_pts > first_start;
  });
  ASSERT_TRUE(evicted) << app.tool_log();
  {
    std::lock_guard lock(buffer->mutex);
    EXPECT_GE(buffer->video.held_ticks(), 3 * kTicksPerSecond);
    EXPECT_EQ(buffer->video.parser().primary_kind(), PrimaryKind::video);
    EXPECT_EQ(buffer->audio.parser().primary_kind(), PrimaryKind::audio);
    auto snapshot = buffer->snapshot(1);
    ASSERT_TRUE(snapshot && snapshot->audio);
    EXPECT_GE(snapshot->video.duration, 1.0);
    EXPECT_EQ(snapshot->video.header.size(), 376u);
    // What the rings hold reads back as H.264 and AAC. The whole rings: on a
    // loaded machine the sound may trail the picture by a second or more.
    auto whole = buffer->snapshot(1000);
    auto runner = ffmpeg::ffmpeg_runner(app.app);
    for (auto [ring, codec] : {std::pair{&whole->video, "h264"}, std::pair{&*whole->audio, "aac"}}) {
      auto file = pipes / (std::string(codec) + ".ts");
      std::ofstream out(file, std::ios::binary);
      out << ring->header;
      for (const auto& segment : ring->segments)
        out.write(reinterpret_cast<const char*>(segment->data()), static_cast<std::streamsize>(segment->size()));
      out.close();
      ArgList probe = {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file.string()};
      auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe", probe});
      ASSERT_TRUE(run);
      EXPECT_TRUE(run->stdout_bytes.starts_with(std::string(codec) + "\n")) << run->stdout_bytes;
    }
  }
  EXPECT_EQ(child_count(), 2);

  auto outcome = stop_capture(std::move(*session));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->produced_output);
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(child_count(), 0);
  EXPECT_EQ(app.tool_log().find("ffmpeg (clips)"), std::string::npos);  // a stop is no failure

  // A second session with the same plan keeps the segments and goes on
  // after them; dropping it ends its processes without waiting.
  std::int64_t newest = buffer->video.segments().back().end_pts;
  auto again = start_capture(environment, plan, inputs);
  ASSERT_TRUE(again) << again.error();
  EXPECT_GE(plan.output_time_offset, static_cast<double>(newest) / kTicksPerSecond + 0.499);
  again = Result<CaptureSession>(err(std::string("dropped")));
  EXPECT_TRUE(testing::eventually([] { return child_count() == 0; }));
}

}  // namespace
}  // namespace brova::clips
