// The recorder as a whole under a private X screen and sound server: the
// service follows a full-screen window and a save writes its last seconds.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "clips/chimes.h"
#include "clips/clip_save.h"
#include "clips/feedback_fakes.h"
#include "clips/clips_service.h"
#include "clips/desktop_rig.h"
#include "commands/call.h"
#include "commands/command_groups.h"
#include "json/parse.h"
#include "json/write.h"
#include "support/recording_notifier.h"
#include "support/test_app.h"

namespace brova::clips {
namespace {

TEST(ClipRecorder, FollowsAFullScreenWindowAndSavesItsLastSeconds) {
  testing::XvfbScreen screen("320x240x24");
  ASSERT_TRUE(screen.ok());
  testing::PulseServer sound;
  ASSERT_TRUE(sound.ok());
  testing::TestApp app;
  testing::ScratchDir folder;
  testing::FullScreenGame game("Star Drift: Part II?");
  ASSERT_TRUE(game.ok());

  // The user's feedback reaches fakes at the platform's edge.
  testing::ScopedEnv english("LANGUAGE", "en");
  auto notifier = std::make_shared<testing::RecordingNotifier>();
  auto player = std::make_shared<testing::RecordingSoundPlayer>();
  app.app->manage<platform::Notifier>(notifier);
  app.app->manage<platform::SoundPlayer>(player);

  ClipsSettings settings;
  settings.enabled = true;
  settings.source = ClipsSource::game;
  settings.overlay = false;
  settings.duration_s = 3;
  settings.fps = 30;
  settings.folder = folder.path().string();
  auto clips = make_clips(app.app, settings);
  app.app->manage(clips);
  clips->start_service([] { return std::vector<CaptureEncoder>{CaptureEncoder::libx264}; });
  (void)clips->apply_settings(settings);

  // Adopted after two seconds in front, then recorded until the ring holds
  // more than the clip's length.
  auto& shell = *app.shell;
  ASSERT_TRUE(shell.wait_for(
      [](const auto& events) {
        for (const auto& e : events)
          if (e.name == kClipsStatusEvent && e.payload_json.find(R"("target":"Star Drift Part II")") != std::string::npos)
            return true;
        return false;
      },
      std::chrono::seconds(60)))
      << app.tool_log();
  ASSERT_TRUE(testing::eventually(
      [&] {
        std::lock_guard lock(clips->core->buffer->mutex);
        return clips->core->buffer->video.held_ticks() >= 5 * kTicksPerSecond &&
               clips->core->buffer->audio.held_ticks() >= 4 * kTicksPerSecond;
      },
      std::chrono::seconds(90)))
      << app.tool_log();

  // The hotkey's path, through the command: it answers null, and the clip
  // reaches the page as "clips://saved".
  commands::CommandTable table;
  commands::register_clips_commands(table);
  commands::Call call(app.app, "clips_save_now", commands::Payload{json::Value::object({})});
  auto answer = table.find("clips_save_now")->handler(call);
  ASSERT_TRUE(answer) << answer.error() << app.tool_log();
  EXPECT_EQ(json::to_compact(*answer), "null");
  auto saved = shell.events_named(kClipsSavedEvent);
  ASSERT_EQ(saved.size(), 1u);
  auto reply = json::parse(saved[0].payload_json);
  ASSERT_TRUE(reply);

  auto path = reply->find("path")->as_string();
  auto name = std::filesystem::path(path).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Star Drift Part II \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.mp4)"))) << name;
  EXPECT_EQ(reply->find("game")->as_string(), "Star Drift Part II");
  EXPECT_EQ(std::filesystem::path(path).parent_path(), folder.path());

  ffmpeg::ToolArgs probe = {"-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of", "csv=p=0",
                            path};
  auto run = ffmpeg::run_process({std::chrono::seconds(60), ffmpeg::ffmpeg_runner(app.app), "ffprobe", probe});
  ASSERT_TRUE(run);
  EXPECT_NE(run->stdout_bytes.find("video"), std::string::npos) << run->stdout_bytes;
  EXPECT_NE(run->stdout_bytes.find("audio"), std::string::npos) << run->stdout_bytes;
  // The clip starts at the last key frame that still leaves its length
  // after it. Key frames come each second of the picture's own time, so a
  // capture starved of frames (its start on a loaded machine) spaces them
  // wider and the clip is longer: what counts is that no later key frame
  // would have held the three seconds.
  double duration = reply->find("duration_s")->as_number().as_double();
  EXPECT_GE(duration, 2.0);  // the sound, a little behind the picture, ends it
  ffmpeg::ToolArgs packets = {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,flags",
                              "-of", "csv=p=0", path};
  auto listed = ffmpeg::run_process({std::chrono::seconds(60), ffmpeg::ffmpeg_runner(app.app), "ffprobe", packets});
  ASSERT_TRUE(listed);
  std::vector<double> key_times;
  double last_time = 0;
  std::optional<bool> starts_on_key;
  std::istringstream lines(listed->stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    const double time = std::stod(line);
    const bool key = line.find(",K") != std::string::npos;
    if (!starts_on_key) starts_on_key = key;
    last_time = std::max(last_time, time);
    if (key) key_times.push_back(time);
  }
  ASSERT_FALSE(key_times.empty()) << listed->stdout_bytes;
  EXPECT_EQ(starts_on_key, true) << listed->stdout_bytes;
  if (key_times.size() > 1) {
    EXPECT_LT(last_time - key_times[1], 3.0) << listed->stdout_bytes;
  }
  EXPECT_NE(app.tool_log().find("guardado en "), std::string::npos);
  // A chime and the notification with the clip's buttons.
  ASSERT_EQ(notifier->shown().size(), 1u);
  EXPECT_EQ(notifier->shown()[0].title, "Clip saved");
  EXPECT_EQ(notifier->shown()[0].action_type, "brova-clip-saved");
  EXPECT_EQ(notifier->shown()[0].extras.at("clip"), path);
  ASSERT_EQ(player->played().size(), 1u);
  EXPECT_EQ(player->played()[0].get(), chime_saved().get());

  // A second save never replaces the first clip.
  auto again = save_clip(clips);
  ASSERT_TRUE(again) << clips_error_key(again.error());
  EXPECT_NE(again->path, path);
  EXPECT_TRUE(std::filesystem::exists(path));

  // Switched off: the capture stops and a save answers disabled.
  settings.enabled = false;
  (void)clips->apply_settings(settings);
  auto off = save_clip(clips);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().code, ClipsErrorCode::disabled);
  clips->shutdown();
  clips->shutdown();  // a second call returns at once
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().string().find(".brova-tmp"), std::string::npos);
}

}  // namespace
}  // namespace brova::clips
