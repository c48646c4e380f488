// The service's rules: which window is a game, when a status is sent, what a
// target is recorded with; and the save's command line.
#include <gtest/gtest.h>

#include "clips/clip_save.h"
#include "clips/clips_service.h"
#include "clips/game_window.h"

namespace brova::clips {
namespace {

platform::WindowSnapshot full_screen_game() {
  platform::WindowSnapshot w;
  w.handle = 7;
  w.pid = 4000;
  w.class_name = "Game";
  w.monitor = {0, 0, 1920, 1080};
  w.window = w.monitor;
  w.executable = "game";
  w.visible = true;
  return w;
}

TEST(GameWindow, OnlyAFullScreenWindowOfAnotherProgramPasses) {
  using Change = std::function<void(platform::WindowSnapshot&)>;
  struct Case {
    const char* what;
    Change change;
    bool passes;
  };
  for (const auto& c : std::vector<Case>{
           {"exactly the monitor", [](auto&) {}, true},
           {"larger than the monitor", [](auto& w) { w.window = {-1, -1, 1921, 1081}; }, true},
           {"one pixel short on the right", [](auto& w) { w.window.right = 1919; }, false},
           {"one pixel short at the top", [](auto& w) { w.window.top = 1; }, false},
           {"short but full screen by state", [](auto& w) { w.window.right = 1000, w.fullscreen = true; }, true},
           {"own process", [](auto& w) { w.pid = 1; }, false},
           {"hidden", [](auto& w) { w.visible = false; }, false},
           {"minimised", [](auto& w) { w.minimised = true; }, false},
           {"other workspace", [](auto& w) { w.cloaked = true; }, false},
           {"maximised with title bar", [](auto& w) { w.maximised = w.has_caption = true; }, false},
           {"maximised without title bar", [](auto& w) { w.maximised = true; }, true},
           {"no monitor", [](auto& w) { w.monitor = {}; }, false},
           {"another copy of the program", [](auto& w) { w.executable = "brova"; }, false},
           {"Explorer in any case", [](auto& w) { w.executable = "EXPLORER.EXE"; }, false},
           {"desktop class", [](auto& w) { w.class_name = "Progman"; }, false},
           {"desktop window type", [](auto& w) { w.desktop_shell = true; }, false},
       }) {
    auto window = full_screen_game();
    c.change(window);
    EXPECT_EQ(is_game_window(window, 1), c.passes) << c.what;
  }
}

TEST(GameWindow, HdrFromTheColourState) {
  using K = platform::ColorInfo::Kind;
  EXPECT_TRUE(hdr_active({K::flags_only, 0, 2}));
  EXPECT_FALSE(hdr_active({K::flags_only, 0, 2 | 4}));
  EXPECT_TRUE(hdr_active({K::flags_and_mode, 2, 0}));
  EXPECT_FALSE(hdr_active({K::flags_and_mode, 1, 2}));
  EXPECT_FALSE(hdr_active({}));
}

TEST(ClipsService, StatusEmissionRule) {
  ClipsStatus base;
  base.enabled = true;
  using namespace std::chrono_literals;
  EXPECT_TRUE(should_emit_status(std::nullopt, base, 0s));
  EXPECT_FALSE(should_emit_status(base, base, 10s));
  auto target = base;
  target.target = "Game";
  EXPECT_TRUE(should_emit_status(base, target, 0s));
  auto fuller = base;
  fuller.buffer_seconds = 3.1;
  EXPECT_FALSE(should_emit_status(base, fuller, 1999ms));
  EXPECT_TRUE(should_emit_status(base, fuller, 2s));
}

TEST(ClipsService, PlanAndSoundOfATarget) {
  CaptureTarget target;
  target.kind = TargetKind::window;
  target.handle = 42;
  target.monitor = {1920, 0, 1920 + 2560, 1440};
  target.sound = platform::ProcessSound{77};
  ClipsSettings settings;
  settings.quality = ClipsQuality::p1080;
  settings.fps = 30;
  settings.cursor = false;
  auto plan = plan_for(target, settings, CaptureEncoder::libx264, ":5");
  EXPECT_EQ(plan.grab, (ScreenRect{1920, 0, 2560, 1440}));
  EXPECT_EQ(plan.width, 1920u);
  EXPECT_EQ(plan.height, 1080u);
  EXPECT_EQ(plan.frame_rate, 30u);
  EXPECT_EQ(plan.display, ":5");
  EXPECT_EQ(plan.target_kind, CaptureTargetKind::window);
  EXPECT_FALSE(plan.cursor);

  EXPECT_EQ(audio_inputs_for(target, settings), (std::vector<AudioInput>{{platform::ProcessSound{77}, 160000, 2}}));
  settings.mic = true;
  settings.mic_device = "alsa_input.usb";
  auto inputs = audio_inputs_for(target, settings);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1], (AudioInput{platform::MicrophoneSound{"alsa_input.usb"}, 160000, 1}));
  settings.mic_device.clear();
  EXPECT_EQ(audio_inputs_for(target, settings)[1].source, AudioSource(platform::MicrophoneSound{}));
}

TEST(ClipSave, RemuxArguments) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(clip_remux_args("/p/v", std::nullopt, false, "/c/o.brova-tmp.mp4"),
            (Args{"-copyts", "-f", "mpegts", "-thread_queue_size", "1024", "-i", "/p/v", "-map", "0:v", "-c", "copy",
                  "-movflags", "+faststart", "-avoid_negative_ts", "make_zero", "/c/o.brova-tmp.mp4"}));
  EXPECT_EQ(clip_remux_args("/p/v", std::string("/p/a"), true, "o"),
            (Args{"-copyts", "-f", "mpegts", "-thread_queue_size", "1024", "-i", "/p/v", "-f", "mpegts",
                  "-thread_queue_size", "1024", "-i", "/p/a", "-map", "0:v", "-map", "1:a", "-disposition:a:0",
                  "default", "-shortest", "-c", "copy", "-tag:v", "hvc1", "-movflags", "+faststart", "-avoid_negative_ts",
                  "make_zero", "o"}));
  EXPECT_EQ(save_time_limit(0), std::chrono::seconds(60));
  EXPECT_EQ(save_time_limit(100'000'000), std::chrono::seconds(70));
}

}  // namespace
}  // namespace brova::clips
