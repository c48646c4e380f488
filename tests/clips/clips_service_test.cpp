// The service's rules: which window is a game, when a status is sent, what a
// target is recorded with; its state changes pass by pass with the desktop,
// the clock and the capture processes played by the test; and the save's
// command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "clips/clip_save.h"
#include "clips/clips_service.h"
#include "clips/game_window.h"
#include "clips/ts_builder.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"

namespace brova::clips {
namespace {

// A window that passes every rule, so each test case can break or bend one of them. It covers its
// monitor exactly, and its process id differs from the 1 that the test gives as its own.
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
  // Each change is made to a fresh passing window. The edges may lie outside the monitor, but a
  // single pixel short fails unless the window's state says full screen. A maximised window fails
  // only when it also has a title bar.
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
    // The second argument is the recorder's own process id, which is why the "own process" case
    // sets the window's to 1.
    EXPECT_EQ(is_game_window(window, 1), c.passes) << c.what;
  }
}

TEST(GameWindow, HdrFromTheColourState) {
  using K = platform::ColorInfo::Kind;
  // With `flags_only` the last value decides: 2 means on, and adding 4 turns the answer to off.
  // With `flags_and_mode` the middle value decides and the last is ignored: 2 with 0 is on, 1 with
  // 2 is off.
  EXPECT_TRUE(hdr_active({K::flags_only, 0, 2}));
  EXPECT_FALSE(hdr_active({K::flags_only, 0, 2 | 4}));
  EXPECT_TRUE(hdr_active({K::flags_and_mode, 2, 0}));
  EXPECT_FALSE(hdr_active({K::flags_and_mode, 1, 2}));
  EXPECT_FALSE(hdr_active({}));
}

// A first status is always sent and an unchanged one is not, even after ten seconds. A new target
// goes out at once, while a change in the buffer's fill alone waits until two seconds have passed
// since the last one.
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
  // Given as left, top, right and bottom, whereas the plan's grab is left, top, width and height:
  // 1920 to 4480 becomes a width of 2560.
  target.monitor = {1920, 0, 1920 + 2560, 1440};
  target.sound = platform::ProcessSound{77};
  ClipsSettings settings;
  settings.quality = ClipsQuality::p1080;
  settings.fps = 30;
  settings.cursor = false;
  auto plan = plan_for(target, settings, CaptureEncoder::libx264, ":5");
  EXPECT_EQ(plan.grab, (ScreenRect{1920, 0, 2560, 1440}));
  // The picture keeps its shape when scaled to 1080 rows: 2560 * 1080 / 1440 = 1920.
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
  // The target's sound stays first and the microphone is added after it, so adding one does not
  // move the other.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1], (AudioInput{platform::MicrophoneSound{"alsa_input.usb"}, 160000, 1}));
  settings.mic_device.clear();
  // An empty device name asks for a microphone without naming one, the same as a default-made
  // `MicrophoneSound`.
  EXPECT_EQ(audio_inputs_for(target, settings)[1].source, AudioSource(platform::MicrophoneSound{}));
}

TEST(ClipSave, RemuxArguments) {
  using Args = std::vector<std::string>;
  // Options before an `-i` apply to that input alone, so the format and the queue size are given
  // again for the sound below. `-copyts` keeps the recorded times, so picture and sound stay in
  // step, and `make_zero` then moves the start of the file to zero.
  EXPECT_EQ(clip_remux_args("/p/v", std::nullopt, false, "/c/o.brova-tmp.mp4"),
            (Args{"-copyts", "-f", "mpegts", "-thread_queue_size", "1024", "-i", "/p/v", "-map", "0:v", "-c", "copy",
                  "-movflags", "+faststart", "-avoid_negative_ts", "make_zero", "/c/o.brova-tmp.mp4"}));
  // With a sound file the sound is mapped from the second input. The `true` adds the `hvc1` tag,
  // which the first command line does without.
  EXPECT_EQ(clip_remux_args("/p/v", std::string("/p/a"), true, "o"),
            (Args{"-copyts", "-f", "mpegts", "-thread_queue_size", "1024", "-i", "/p/v", "-f", "mpegts",
                  "-thread_queue_size", "1024", "-i", "/p/a", "-map", "0:v", "-map", "1:a", "-disposition:a:0",
                  "default", "-c", "copy", "-tag:v", "hvc1", "-movflags", "+faststart", "-avoid_negative_ts",
                  "make_zero", "o"}));
  EXPECT_EQ(save_time_limit(0), std::chrono::seconds(60));
  // A larger save gets longer: ten seconds on top of the sixty that even an empty one has.
  EXPECT_EQ(save_time_limit(100'000'000), std::chrono::seconds(70));
}

// ---- State changes, one pass at a time ----

using namespace std::chrono_literals;

// A sound device that never hears anything.
class QuietDevice final : public platform::CaptureDevice {
 public:
  Status<> start() override { return ok_unit(); }
  // No frames are ever waiting, so a reader that asks first has nothing to fetch.
  Result<std::uint64_t> next_packet_frames() override { return std::uint64_t{0}; }
  Result<platform::CapturePacket> read_packet() override { return platform::CapturePacket{}; }
  void stop() override {}
};

// The service with the desktop, the clock and the capture processes set by
// the test: a picture capture either delivers a byte and runs on, or ends at
// once without output; a sound capture runs on.
struct ServiceRig {
  testing::TestApp app;
  testing::ScratchDir pipes;
  std::optional<platform::WindowSnapshot> front;
  std::set<std::uint64_t> windows;
  std::vector<platform::MonitorInfo> monitors = {{"HDMI-1", 1, {0, 0, 1920, 1080}},
                                                 {"DP-1", 2, {1920, 0, 4480, 1440}}};
  // The encoders in the order they are tried. Without a value they are not known yet.
  std::optional<std::vector<CaptureEncoder>> walk = std::vector<CaptureEncoder>{CaptureEncoder::libx264};
  std::atomic<bool> captures_deliver{true};
  // Guards `picture_starts`, which the spawner fills and the helpers below read.
  std::mutex started_mutex;
  std::vector<ArgList> picture_starts;
  const ClipsService::Clock::time_point zero = ClipsService::Clock::now();
  // Moves only when a test sets it through `pass_at`, so waits of a minute take no real time.
  ClipsService::Clock::time_point now = zero;
  std::shared_ptr<Clips> clips;
  // Declared last so that it is destroyed first: its callbacks read the members above through
  // `this`.
  std::unique_ptr<ClipsService> service;

  explicit ServiceRig(ClipsSettings settings) {
    // Whatever settings a test passes in, the recorder starts switched on.
    settings.enabled = true;
    clips = make_clips(app.app, settings);
    auto real = clips->core->runner;
    ffmpeg::FfmpegRunner runner = real;
    // Replaces just the way processes are started, on a copy of the real runner. The copy then
    // goes both to the core and to the capture environment, so neither starts a real ffmpeg.
    runner.spawner = std::make_shared<const ffmpeg::SpawnFn>(
        [this](std::string_view, const ffmpeg::ToolArgs& args) -> Result<ffmpeg::SpawnedTool> {
          // The `x11grab` argument tells a picture capture from a sound capture; only the first
          // kind is counted and can be made to fail.
          const bool picture = std::find(args.begin(), args.end(), "x11grab") != args.end();
          // `exec` lets sleep take the shell's place, so ending the child ends the sleep itself
          // and leaves no process behind.
          std::string script = "exec sleep 600";
          if (picture) {
            std::lock_guard lock(started_mutex);
            // Noted before the process runs, so a capture that ends at once without output counts
            // as a start too.
            picture_starts.push_back(args);
            if (!captures_deliver) script = "exit 1";
            else script = "echo x; exec sleep 600";
          }
          auto started = platform::start_process("/bin/sh", {"-c", script});
          if (!started) return err(started.error());
          return ffmpeg::SpawnedTool{std::move(started->events), std::move(started->child)};
        });
    clips->core->runner = runner;
    DesktopQueries desktop;
    desktop.foreground_window = [this] { return front; };
    // A window exists until a test takes it out of the set, whether or not it is in front.
    desktop.window_exists = [this](std::uint64_t w) { return windows.contains(w); };
    desktop.monitor_of_window = [this](std::uint64_t) { return std::optional(monitors[0]); };
    desktop.list_monitors = [this] { return monitors; };
    desktop.window_pid = [](std::uint64_t w) { return std::optional(static_cast<std::uint32_t>(w + 1000)); };
    // The tests expect this text as the target: window 7 is "Game 7".
    desktop.window_label = [](std::uint64_t w) { return "Game " + std::to_string(w); };
    auto quiet = [](const platform::AudioSource&, std::uint16_t, const platform::CaptureLog&)
        -> Result<std::unique_ptr<platform::CaptureDevice>> {
      return std::unique_ptr<platform::CaptureDevice>(std::make_unique<QuietDevice>());
    };
    service = std::make_unique<ClipsService>(ServiceEnvironment{
        clips->core, std::make_shared<Channel<ServiceCommand>>(), [this] { return walk; },
        CaptureEnvironment{runner, clips->core->buffer, quiet, pipes.path()}, desktop, [this] { return now; }});
  }

  // A pass when `ms` milliseconds have passed since the service started.
  void pass_at(std::int64_t ms) {
    // Counted from the start and not from the pass before, so the steps of a test read as a
    // timeline.
    now = zero + std::chrono::milliseconds(ms);
    service->pass();
  }
  // Waits until the running capture's picture process has ended.
  void wait_for_capture_end() { ASSERT_TRUE(testing::eventually([&] { return service->capture_ended(); })); }

  // Read under the state's lock. No value means that nothing is being recorded.
  std::optional<std::string> target() {
    std::lock_guard lock(clips->core->state_mutex);
    return clips->core->state.target;
  }
  std::size_t starts() {
    std::lock_guard lock(started_mutex);
    return picture_starts.size();
  }
  std::vector<std::string> encoders_started() {
    std::lock_guard lock(started_mutex);
    std::vector<std::string> names;
    // Takes the word after `-c:v`, so every picture command line must have that option with a
    // value.
    for (const auto& args : picture_starts) names.push_back(*(std::find(args.begin(), args.end(), "-c:v") + 1));
    return names;
  }
  // Brings a window to the front without closing the one before it, which stays in `windows`.
  // Closing one takes an `erase`.
  void show(std::uint64_t window) {
    windows.insert(window);
    auto w = full_screen_game();
    w.handle = window;
    front = w;
  }
};

ClipsSettings game_settings() { return ClipsSettings{}; }
// Needs no window in front, so a capture can start on the very first pass.
ClipsSettings monitor_settings(std::uint32_t index = 0) {
  ClipsSettings settings;
  settings.source = ClipsSource::monitor;
  settings.monitor_idx = index;
  return settings;
}

TEST(ClipsServiceStates, AGameIsAdoptedAfterTwoSecondsAndFastSwitchingKeepsIt) {
  ServiceRig rig(game_settings());
  rig.show(7);
  struct Step {
    std::int64_t at_ms;
    std::function<void()> desktop;
    std::optional<std::string> target;
    std::size_t starts;
  };
  // Window 8 is in front from 3000 to 4500 and from 5000 to 6999, short of two seconds both times,
  // and the time does not add up across the gap. From 9000 it stays, so it takes over at 11000.
  // Losing the front does not end a recording, but the closing of the window does, on the next
  // pass.
  for (const auto& step : std::vector<Step>{
           {0, [] {}, std::nullopt, 0},
           {1999, [] {}, std::nullopt, 0},
           {2000, [] {}, "Game 7", 1},  // adopted
           {3000, [&] { rig.show(8); }, "Game 7", 1},
           {4500, [&] { rig.show(7); }, "Game 7", 1},
           {5000, [&] { rig.show(8); }, "Game 7", 1},
           {6999, [&] { rig.show(7); }, "Game 7", 1},
           {8000, [&] { rig.front.reset(); }, "Game 7", 1},  // alt-tabbed away: still recorded
           {9000, [&] { rig.show(8); }, "Game 7", 1},
           {11000, [] {}, "Game 8", 2},                                          // two seconds in front
           {12000, [&] { rig.windows.erase(8), rig.front.reset(); }, std::nullopt, 2},  // closed
       }) {
    // The desktop changes before the pass, so the pass at that time already sees the change.
    step.desktop();
    rig.pass_at(step.at_ms);
    EXPECT_EQ(rig.target(), step.target) << step.at_ms;
    EXPECT_EQ(rig.starts(), step.starts) << step.at_ms;
  }
  EXPECT_FALSE(rig.service->capturing());
}

TEST(ClipsServiceStates, FourFailedStartsBackOffForAMinuteThroughASettingsChange) {
  ServiceRig rig(monitor_settings());
  // Five encoders for four failures: the last one must stay untried when the waiting begins.
  rig.walk = std::vector<CaptureEncoder>{CaptureEncoder::h264_nvenc, CaptureEncoder::h264_amf,
                                         CaptureEncoder::hevc_amf, CaptureEncoder::h264_qsv, CaptureEncoder::libx264};
  rig.captures_deliver = false;
  rig.pass_at(0);
  for (int failure = 1; failure <= 4; ++failure) {  // each reaped failure starts the next encoder
    // The processes end in real time while the clock is the test's own. Without this wait a pass
    // could come while the process still runs and find no failure to count.
    rig.wait_for_capture_end();
    rig.pass_at(failure * 1000);
  }
  EXPECT_EQ(rig.encoders_started(), (std::vector<std::string>{"h264_nvenc", "h264_amf", "hevc_amf", "h264_qsv"}));
  EXPECT_EQ(rig.clips->status().error, "clips.error.start_failed");
  EXPECT_FALSE(rig.service->capturing());

  // New settings change nothing while the minute runs, the error included.
  auto changed = monitor_settings();
  // `monitor_settings` leaves this off, and applying it so would switch the recorder off instead
  // of changing its settings.
  changed.enabled = true;
  changed.fps = 30;
  (void)rig.clips->apply_settings(changed);
  EXPECT_EQ(rig.clips->status().error, "clips.error.start_failed");
  // Captures would work from here on, so the passes at 30000 and 63999 start nothing because of
  // the wait alone. The fourth failure was seen at 4000, which puts the end of the minute at
  // 64000.
  rig.captures_deliver = true;
  rig.pass_at(30000);
  rig.pass_at(63999);
  EXPECT_EQ(rig.starts(), 4u);
  rig.pass_at(64000);  // a minute after the fourth failure: from the first encoder again
  EXPECT_EQ(rig.encoders_started().back(), "h264_nvenc");
  EXPECT_EQ(rig.clips->status().error, std::nullopt);
  EXPECT_TRUE(rig.clips->status().recording);
}

TEST(ClipsServiceStates, OnlyTheClipLengthChangedKeepsTheCapture) {
  ServiceRig rig(monitor_settings());
  rig.pass_at(0);
  ASSERT_EQ(rig.starts(), 1u);
  auto settings = rig.clips->settings();
  // The clip length is no part of the capture's command line, so the running process can stay and
  // only the ring's limit changes.
  settings.duration_s = 60;
  (void)rig.clips->apply_settings(settings);
  rig.pass_at(1000);
  EXPECT_EQ(rig.starts(), 1u);
  {
    std::lock_guard lock(rig.clips->core->buffer->mutex);
    // The ring holds two seconds more than the clip length: 60 + 2 = 62.
    EXPECT_EQ(rig.clips->core->buffer->video.duration_limit(), 62 * kTicksPerSecond);
  }
  // The frame rate belongs to the capture itself, so this change needs a new process.
  settings.fps = 30;
  (void)rig.clips->apply_settings(settings);
  rig.pass_at(2000);
  EXPECT_EQ(rig.starts(), 2u);
}

TEST(ClipsServiceStates, PauseKeepsTheRingsAndOffEmptiesThem) {
  ServiceRig rig(monitor_settings());
  rig.pass_at(0);
  ASSERT_TRUE(rig.service->capturing());
  auto held = [&] {
    std::lock_guard lock(rig.clips->core->buffer->mutex);
    return rig.clips->core->buffer->video.segments().size();
  };
  {
    std::lock_guard lock(rig.clips->core->buffer->mutex);
    // Fed straight into the ring, since the script behind the capture sends no video stream of its
    // own.
    rig.clips->core->buffer->video.feed(testing::video_stream(3));
  }
  rig.clips->set_paused(true);
  rig.pass_at(1000);
  EXPECT_FALSE(rig.service->capturing());
  EXPECT_EQ(rig.target(), std::nullopt);
  // Pausing ends the capture and clears the target, but what was recorded before stays in the
  // ring.
  EXPECT_EQ(held(), 3u);
  rig.clips->set_paused(false);
  rig.pass_at(2000);
  EXPECT_TRUE(rig.service->capturing());
  auto off = rig.clips->settings();
  off.enabled = false;
  (void)rig.clips->apply_settings(off);
  rig.pass_at(3000);
  EXPECT_FALSE(rig.service->capturing());
  // Switching off also ends the capture, and unlike a pause it drops what the ring held.
  EXPECT_EQ(held(), 0u);
}

TEST(ClipsServiceStates, AMonitorIndexBeyondTheLastRecordsTheLast) {
  // There are two monitors, so index 5 falls back to index 1, the one that begins at x = 1920.
  ServiceRig rig(monitor_settings(5));
  rig.pass_at(0);
  EXPECT_EQ(rig.target(), monitor_label(1));
  ASSERT_EQ(rig.starts(), 1u);
  const auto& args = rig.picture_starts[0];
  // The grab's address carries the monitor's left and top edge, which shows that the second
  // monitor is really the one recorded and not only the one named.
  EXPECT_NE(std::find(args.begin(), args.end(), platform::desktop_display_name() + "+1920,0"), args.end());
}

TEST(ClipsServiceStates, NothingStartsBeforeTheEncodersAreKnownAndAllElseGoesOn) {
  ServiceRig rig(monitor_settings());
  // The list of encoders has not arrived. A pass must neither wait for it nor start a capture.
  rig.walk.reset();
  rig.pass_at(0);
  EXPECT_EQ(rig.starts(), 0u);
  EXPECT_FALSE(rig.clips->status().recording);
  rig.clips->set_paused(true);  // obeyed meanwhile
  rig.pass_at(500);
  // The pause reaches the status although no capture could start yet.
  EXPECT_TRUE(rig.clips->status().paused);
  rig.clips->set_paused(false);
  // Once the list is there, the next pass starts the capture without any new command or settings.
  rig.walk = std::vector<CaptureEncoder>{CaptureEncoder::libx264};
  rig.pass_at(1000);
  EXPECT_EQ(rig.encoders_started(), std::vector<std::string>{"libx264"});
}

}  // namespace
}  // namespace brova::clips
