// The global hotkey on a private X screen: key presses sent through XTest
// (xdotool), a second X client holding a combination, and the recorder
// saving a clip when its default hotkey is pressed. Ctrl+Alt+F<n> never
// reaches a program: the X server keeps it for switching consoles.
#include "clips/clip_hotkey.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <sstream>

#include "clips/clip_save.h"
#include "clips/clips_service.h"
#include "clips/desktop_rig.h"
#include "clips/feedback_fakes.h"
#include "commands/call.h"
#include "commands/command_groups.h"
#include "json/parse.h"
#include "json/write.h"
#include "settings/settings_store.h"
#include "support/recording_notifier.h"
#include "support/test_app.h"

namespace brova::clips {
namespace {

namespace fs = std::filesystem;

// Sends key presses and releases as a keyboard would, through XTest.
void press(const std::string& keys) {
  auto started = platform::start_process("/usr/bin/xdotool", {"key", keys});
  ASSERT_TRUE(started);
  testing::HelperProcess tool(std::move(*started));
  while (auto event = tool.started().events->receive_for(std::chrono::seconds(30)))
    if (std::holds_alternative<platform::ProcessExit>(*event)) return;
}

// Another program: its own connection holding a combination on the root window.
class OtherGrabber {
 public:
  OtherGrabber(std::uint16_t modifiers, std::uint32_t keysym) {
    connection_ = xcb_connect(nullptr, nullptr);
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* mapping = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(mapping); ++i)
      if (syms[i] == keysym) {
        keycode_ = static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
        break;
      }
    std::free(mapping);
    auto* error = xcb_request_check(connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode_,
                                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    held_ = keycode_ != 0 && !error;
    std::free(error);
  }
  ~OtherGrabber() { xcb_disconnect(connection_); }
  bool held() const { return held_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_keycode_t keycode_ = 0;
  bool held_ = false;
};

constexpr std::uint32_t kF10 = 0xffc7;

struct KeyCounts {
  std::atomic<int> presses{0};
  std::atomic<int> releases{0};
};

TEST(ClipHotkey, GrabsWhateverTheLockKeysAndKeepsTheOldChordWhenTaken) {
  testing::XvfbScreen screen("320x240x24");
  ASSERT_TRUE(screen.ok());
  auto counts = std::make_shared<KeyCounts>();
  auto keys = platform::x11_global_hotkey([counts](bool pressed) { ++(pressed ? counts->presses : counts->releases); });
  ASSERT_TRUE(keys);
  // Each check ends with one press of the held chord: events arrive in
  // order, so once its release is seen every earlier key has been handled.
  auto presses_after_sentinel = [&](int releases) {
    press("ctrl+shift+F9");
    EXPECT_TRUE(testing::eventually([&] { return counts->releases.load() >= releases; }));
    return counts->presses.load();
  };

  ASSERT_TRUE((*keys)->grab({false, true, true, false, "F9"}));  // Ctrl+Shift+F9
  EXPECT_EQ(presses_after_sentinel(1), 1);
  press("F9");
  press("ctrl+F9");
  press("ctrl+alt+shift+F9");
  EXPECT_EQ(presses_after_sentinel(2), 2);  // other modifiers do not fire it
  press("Caps_Lock");
  press("Num_Lock");
  EXPECT_EQ(presses_after_sentinel(3), 3);  // with both locks on
  press("Caps_Lock");
  press("Num_Lock");

  OtherGrabber other(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, kF10);
  ASSERT_TRUE(other.held());
  EXPECT_FALSE((*keys)->grab({false, true, true, false, "F10"}));
  EXPECT_EQ(presses_after_sentinel(4), 4);  // the old chord still works
  EXPECT_FALSE((*keys)->grab({false, true, false, false, "NoSuchKey"}));

  ASSERT_TRUE((*keys)->grab({true, false, true, false, "KeyK"}));  // Alt+Shift+K replaces it
  press("ctrl+shift+F9");
  press("alt+shift+k");
  EXPECT_TRUE(testing::eventually([&] { return counts->releases.load() >= 5; }));
  EXPECT_EQ(counts->presses.load(), 5);
  (*keys)->release();
  OtherGrabber after(XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT, 'k');
  EXPECT_TRUE(after.held());  // let go for others
}

TEST(ClipHotkey, KeyNamesMapToKeysyms) {
  EXPECT_EQ(platform::x11_keysym("F9"), 0xffc6u);
  EXPECT_EQ(platform::x11_keysym("KeyA"), static_cast<std::uint32_t>('a'));
  EXPECT_EQ(platform::x11_keysym("Digit5"), static_cast<std::uint32_t>('5'));
  EXPECT_EQ(platform::x11_keysym("Numpad0"), 0xffb0u);
  EXPECT_EQ(platform::x11_keysym("ArrowUp"), 0xff52u);
  EXPECT_EQ(platform::x11_keysym("MediaPlayPause"), 0x1008ff14u);
  EXPECT_EQ(platform::x11_keysym("F0"), std::nullopt);
  EXPECT_EQ(platform::x11_keysym("keya"), std::nullopt);
  // Every key name a hotkey text may give is known to the keyboard layer.
  for (auto text : {"Ctrl+`", "Ctrl+'", "Ctrl+Space", "Ctrl+Esc", "Ctrl+Num5", "Ctrl+AudioVolumeUp", "F24",
                    "Ctrl+Backslash", "Ctrl+IntlBackslash", "Ctrl+ContextMenu"}) {
    auto chord = hotkey_chord(text);
    ASSERT_TRUE(chord) << text;
    EXPECT_TRUE(platform::x11_keysym(chord->key)) << text;
  }
}

// The recorder as the program runs it, saving on its hotkey, grabbed on
// the screen of DISPLAY; stopped at the end of the scope.
struct HotkeyRecorder {
  std::shared_ptr<Clips> clips;

  HotkeyRecorder(const AppHandle& app, const ClipsSettings& settings) {
    std::weak_ptr<App> owner = app;
    auto keys = platform::x11_global_hotkey([owner](bool pressed) { on_hotkey(owner.lock(), pressed); });
    if (!keys) return;
    install_clip_hotkey(app, std::move(*keys));
    clips = make_clips(app, settings);
    join_desktop_hooks(clips->hooks, desktop_hooks(app));
    app->manage(clips);
    clips->start_service([] { return std::vector<CaptureEncoder>{CaptureEncoder::libx264}; });
  }
  ~HotkeyRecorder() {
    if (clips) clips->shutdown();
  }
  HotkeyRecorder(const HotkeyRecorder&) = delete;
  HotkeyRecorder& operator=(const HotkeyRecorder&) = delete;
};

TEST(ClipHotkey, PressingTheDefaultHotkeySavesAClipAndATakenOneLeavesItWorking) {
  testing::XvfbScreen screen("320x240x24");
  ASSERT_TRUE(screen.ok());
  testing::PulseServer sound;
  ASSERT_TRUE(sound.ok());
  testing::TestApp app;
  testing::ScratchDir folder;
  testing::FullScreenGame game("Hotkey Game");
  ASSERT_TRUE(game.ok());

  // The save's feedback, as the window would show it.
  auto cards = std::make_shared<testing::RecordingOverlayCards>();
  app.app->manage<platform::OverlayCards>(cards);
  app.app->manage<platform::SoundPlayer>(std::make_shared<testing::RecordingSoundPlayer>());
  app.app->manage(SettingsStore::load(app.home / "config" / "brova"));
  ClipsSettings settings;
  settings.enabled = true;
  settings.duration_s = 3;
  settings.fps = 30;
  settings.folder = folder.path().string();
  ASSERT_EQ(settings.hotkey, "Ctrl+Shift+F9");  // the default, as a new user has it
  HotkeyRecorder recorder(app.app, settings);
  ASSERT_TRUE(recorder.clips);
  auto& clips = recorder.clips;
  ASSERT_EQ(clips->apply_settings(settings), std::nullopt);

  commands::CommandTable table;
  commands::register_clips_commands(table);
  auto call = [&](std::string_view name, const std::string& args) {
    const commands::Payload payload{*json::parse(args)};
    commands::Call call(app.app, name, payload);
    return table.find(name)->handler(call);
  };

  // Another program holds Ctrl+Shift+F10: the answer says so, and the old
  // hotkey stays registered and stored.
  OtherGrabber other(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, kF10);
  ASSERT_TRUE(other.held());
  auto changed = settings;
  changed.duration_s = 30;
  changed.hotkey = "Ctrl+Shift+F10";
  auto taken = call("clips_settings_set",
                    json::to_compact(json::Value::object({{"settings", clips_settings_json(changed)}})));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "clips.error.hotkey_taken");
  EXPECT_EQ(app.app->state<SettingsStore>()->settings_snapshot().clips.hotkey, "Ctrl+Shift+F9");

  ASSERT_TRUE(testing::eventually(
      [&] {
        std::lock_guard lock(clips->core->buffer->mutex);
        return clips->core->buffer->video.held_ticks() >= 3 * kTicksPerSecond &&
               clips->core->buffer->audio.held_ticks() >= 2 * kTicksPerSecond;
      },
      std::chrono::seconds(90)))
      << app.tool_log();
  press("ctrl+shift+F9");
  ASSERT_TRUE(app.shell->wait_for(
      [](const auto& events) {
        for (const auto& e : events)
          if (e.name == kClipsSavedEvent) return true;
        return false;
      },
      std::chrono::seconds(90)))
      << app.tool_log();
  const auto saved = app.shell->events_named(kClipsSavedEvent);
  const auto path = json::parse(saved[0].payload_json)->find("path")->as_string();
  EXPECT_TRUE(fs::exists(path));
  // The hotkey's save shows the clip-saved card (the overlay is on).
  ASSERT_TRUE(testing::eventually([&] { return cards->shown().size() == 1; }, std::chrono::seconds(30)));

  // Listed, then moved to the trash; a file outside the folder is refused.
  auto listed = call("clips_list", R"({"limit":24})");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->as_array().size(), 1u);
  EXPECT_EQ(listed->as_array()[0].find("path")->as_string(), path);
  testing::write_file(app.home / "outside.mp4", "x");
  auto refused = call("clips_trash", json::to_compact(json::Value::object(
                                         {{"paths", json::Array{json::Value((app.home / "outside.mp4").string())}}})));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ui.clips.error.not_clip");
  auto trashed = call("clips_trash", json::to_compact(json::Value::object({{"paths", json::Array{json::Value(path)}}})));
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_EQ(json::to_compact(*trashed), "[]");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(app.home / "data" / "Trash" / "files" / fs::path(path).filename()));
}

// Without CAP_SYS_RESOURCE, as an ordinary user runs the program: a pipe
// then gets no more room than the system's pipe-max-size (1 MiB), whatever
// it asks. Threads started later inherit it; the end of the scope restores it.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~AsOrdinaryUser() {
    if (lowered_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
  bool ok() const { return lowered_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

struct StreamFacts {
  double video_s = 0;  // 0: no such stream
  double audio_s = 0;
};

StreamFacts stream_facts(const AppHandle& app, const std::string& clip) {
  auto run = ffmpeg::run_process({std::chrono::seconds(60), ffmpeg::ffmpeg_runner(app), "ffprobe",
                                  {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "csv=p=0",
                                   clip}});
  StreamFacts facts;
  std::istringstream lines(run ? run->stdout_bytes : std::string());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("video,")) facts.video_s = std::strtod(line.c_str() + 6, nullptr);
    if (line.starts_with("audio,")) facts.audio_s = std::strtod(line.c_str() + 6, nullptr);
  }
  return facts;
}

// Recording a game with the microphone on, where the microphone hands its
// sound over two seconds at a time (so the clip's sound ends seconds before
// its picture), the picture costs the encoder its whole bit rate, and the
// machine is busy: every press of the hotkey saves a clip of the length asked,
// with picture and sound.
TEST(ClipHotkey, EveryPressSavesAClipWithALateBurstyMicrophoneOnABusyMachine) {
  AsOrdinaryUser ordinary;
  ASSERT_TRUE(ordinary.ok());
  testing::GameDesktop desktop(testing::PulseServer::Mic::tone, "Busy Game");
  ASSERT_TRUE(desktop.ok());
  testing::NoisyPicture picture(desktop.game->window_id());
  ASSERT_TRUE(picture.ok());
  testing::TestApp app;

  auto notifier = std::make_shared<testing::RecordingNotifier>();
  app.app->manage<platform::Notifier>(notifier);
  app.app->manage<platform::SoundPlayer>(std::make_shared<testing::RecordingSoundPlayer>());
  ClipsSettings settings;
  settings.enabled = true;
  settings.mic = true;
  // Longer than ffmpeg reads of an input before it starts.
  settings.duration_s = 15;
  settings.fps = 30;
  settings.overlay = false;  // each save's outcome is one notification
  settings.sound = false;
  settings.folder = desktop.folder.path().string();
  HotkeyRecorder recorder(app.app, settings);
  ASSERT_TRUE(recorder.clips);
  auto& clips = recorder.clips;
  ASSERT_EQ(clips->apply_settings(settings), std::nullopt);

  ASSERT_TRUE(testing::eventually(
      [&] {
        std::lock_guard lock(clips->core->buffer->mutex);
        return clips->core->buffer->audio.held_ticks() >= (settings.duration_s + 1) * kTicksPerSecond;
      },
      std::chrono::seconds(120)))
      << app.tool_log();

  testing::BusyLoad load(3);
  ASSERT_EQ(load.running(), 3u);
  constexpr std::size_t kPresses = 10;
  for (std::size_t n = 1; n <= kPresses; ++n) {
    press("ctrl+shift+F9");
    ASSERT_TRUE(testing::eventually([&] { return notifier->shown().size() >= n; }, std::chrono::seconds(90)))
        << "press " << n << " gave no answer";
  }

  std::vector<std::string> failures;
  for (const auto& shown : notifier->shown())
    if (shown.extras.empty()) failures.push_back(shown.body);
  const auto saved = app.shell->events_named(kClipsSavedEvent);
  EXPECT_EQ(saved.size(), kPresses) << failures.size() << " presses failed, the first with \""
                                    << (failures.empty() ? "" : failures.front()) << "\"";
  for (const auto& event : saved) {
    const auto record = json::parse(event.payload_json);
    const auto path = record->find("path")->as_string();
    const auto facts = stream_facts(app.app, path);
    SCOPED_TRACE(fmt::format("{}: {} bytes, picture {:.3f} s, sound {:.3f} s", path,
                             json::to_compact(*record->find("size_bytes")), facts.video_s, facts.audio_s));
    // From the key frame at or before the time asked (one a second, or
    // further apart on a loaded machine) to the last frame.
    EXPECT_GE(facts.video_s, settings.duration_s - 0.1);
    EXPECT_LE(facts.video_s, settings.duration_s + 2.0);
    // The microphone's sound is there.
    EXPECT_GE(facts.audio_s, 1.0);
  }
}

}  // namespace
}  // namespace brova::clips
