// New clip settings from the page: checks, the default folder, the hotkey
// (with a scripted key grabber) and the sign-in entry.
#include "clips/clip_settings.h"

#include <gtest/gtest.h>

#include "clips/clip_hotkey.h"
#include "clips/clips_folder.h"
#include "platform/autostart.h"
#include "support/files.h"
#include "support/test_app.h"

namespace brova::clips {
namespace {

namespace fs = std::filesystem;

// Grabs every chord but those another program is said to hold.
class ScriptedKeys final : public platform::GlobalHotkey {
 public:
  // Compares the whole chord with `taken` before touching `held`, so a refused grab leaves the
  // earlier chord in place. A successful one replaces the earlier chord without a release first.
  Status<> grab(const platform::HotkeyChord& chord) override {
    if (chord == taken) return err("taken");
    held = chord;
    return ok_unit();
  }
  void release() override { held.reset(); }
  std::optional<platform::HotkeyChord> held;
  platform::HotkeyChord taken{false, true, true, false, "F10"};  // Ctrl+Shift+F10
};

// The members build on one another in this order: the store's path comes from `app`, and the
// constructor hands `keys` to the app. Moving `app` down would have the others read it before it
// is built.
struct SettingsFixture {
  testing::TestApp app;
  std::shared_ptr<ScriptedKeys> keys = std::make_shared<ScriptedKeys>();
  std::shared_ptr<SettingsStore> store = SettingsStore::load(app.home / "config" / "brova");
  std::shared_ptr<Clips> clips;

  SettingsFixture() {
    install_clip_hotkey(app.app, keys);
    clips = make_clips(app.app, ClipsSettings{});
    clips->hooks = desktop_hooks(app.app);
  }
  // Goes through the same call for check, store and running recorder, and flattens the result so
  // that a test can compare one string: "ok" or the error key.
  std::string set(const ClipsSettings& settings) {
    auto done = clips_settings_set(*clips, *store, settings);
    return done ? "ok" : done.error();
  }
  fs::path settings_file() const { return app.home / "config" / "brova" / "settings.json"; }
};

// Leaves `enabled` at its default, which is off, so a test that wants the hotkey held has to
// switch it on itself.
ClipsSettings valid() {
  ClipsSettings settings;
  settings.duration_s = 60;
  settings.fps = 30;
  return settings;
}

TEST(ClipSettings, InvalidValuesAndHotkeysAreNotStored) {
  SettingsFixture f;
  // One good save first, so that there is a file to compare with after each refusal.
  ASSERT_EQ(f.set(valid()), "ok");
  const std::string stored = testing::read_file(f.settings_file());

  // Each case changes a fresh copy of the valid settings, so nothing but the named change can
  // cause its answer.
  auto with = [](auto change) {
    auto settings = valid();
    change(settings);
    return settings;
  };
  // The row with both a bad frame rate and a bad hotkey answers with the settings error, which
  // fixes the order: values are judged before the hotkey. The path with a NUL needs its explicit
  // length of 4; without it the string would end at "/a", an ordinary absolute path. "C:\Clips"
  // has no leading slash and so is relative on this system.
  const std::pair<ClipsSettings, std::string> cases[] = {
      {with([](auto& s) { s.duration_s = 45; }), "clips.error.invalid_settings"},
      {with([](auto& s) { s.fps = 50; }), "clips.error.invalid_settings"},
      {with([](auto& s) { s.mic_volume = 401; }), "clips.error.invalid_settings"},
      {with([](auto& s) { s.folder = "Clips"; }), "clips.error.invalid_settings"},
      {with([](auto& s) { s.folder = "C:\\Clips"; }), "clips.error.invalid_settings"},
      {with([](auto& s) { s.folder = std::string("/a\0b", 4); }), "clips.error.invalid_settings"},
      {with([](auto& s) { s.fps = 50, s.hotkey = "A"; }), "clips.error.invalid_settings"},
      {with([](auto& s) { s.hotkey = "A"; }), "clips.error.hotkey_invalid"},
      {with([](auto& s) { s.hotkey = " F9"; }), "clips.error.hotkey_invalid"},
      {with([](auto& s) { s.hotkey = "Ctrl+Alt"; }), "clips.error.hotkey_invalid"},
      {with([](auto& s) { s.hotkey = "A+Ctrl"; }), "clips.error.hotkey_invalid"},
      {with([](auto& s) { s.hotkey = "Ctrl++A"; }), "clips.error.hotkey_invalid"},
      {with([](auto& s) { s.hotkey = "Ctrl+A+B"; }), "clips.error.hotkey_invalid"},
  };
  for (const auto& [settings, answer] : cases) {
    EXPECT_EQ(f.set(settings), answer) << settings.hotkey << " " << settings.folder;
    // The file must be unchanged to the byte after every refusal, not merely still readable.
    EXPECT_EQ(testing::read_file(f.settings_file()), stored);
  }
  // Case does not matter, and spaces around the parts pass in a chord with modifiers, although the
  // lone " F9" above is refused.
  for (auto hotkey : {"f9", "ctrl+shift+keya", " Ctrl + Alt + F9 ", "Super+A"})
    EXPECT_EQ(f.set(with([&](auto& s) { s.hotkey = hotkey; })), "ok") << hotkey;
  // 400 is the highest volume taken; 401 was refused above.
  EXPECT_EQ(f.set(with([](auto& s) { s.mic_volume = 400, s.folder = "/data/clips"; })), "ok");
  EXPECT_EQ(f.store->settings_snapshot().clips.folder, "/data/clips");
}

TEST(ClipSettings, TheDefaultFolderIsStoredAsEmpty) {
  SettingsFixture f;
  auto settings = valid();
  // The default folder in another spelling: the doubled slash and the "." must not make it count
  // as a folder of the user's own choice.
  settings.folder = clips_folder("").string() + "//./";
  EXPECT_EQ(f.set(settings), "ok");
  EXPECT_EQ(f.store->settings_snapshot().clips.folder, "");
  EXPECT_TRUE(same_folder("/a//b/./", "/a/b"));
  EXPECT_FALSE(same_folder("/a/B", "/a/b"));
}

TEST(ClipSettings, ATakenHotkeyKeepsThePreviousOneRegisteredAndStored) {
  SettingsFixture f;
  auto settings = valid();
  // The hotkey is grabbed only while the recorder is on.
  settings.enabled = true;
  ASSERT_EQ(f.set(settings), "ok");
  ASSERT_TRUE(f.keys->held);
  EXPECT_EQ(f.keys->held->key, "F9");

  settings.hotkey = "Ctrl+Shift+F10";
  // Changed along with the hotkey to show that an error answer here does not mean that nothing was
  // stored: the frame rate goes in while the hotkey stays as it was.
  settings.fps = 60;
  EXPECT_EQ(f.set(settings), "clips.error.hotkey_taken");
  EXPECT_EQ(f.keys->held->key, "F9");  // still working
  const auto stored = f.store->settings_snapshot().clips;
  EXPECT_EQ(stored.hotkey, kDefaultHotkey);
  EXPECT_EQ(stored.fps, 60u);  // the rest is taken
  EXPECT_EQ(f.clips->settings(), stored);
  // The earlier hotkey still works, so the status has nothing to report; the caller alone learns
  // of the refusal.
  EXPECT_EQ(f.clips->status().error, std::nullopt);

  // Off: the hotkey is let go. On again with a taken one: none works, so the
  // status says so.
  settings.enabled = false;
  // The settings still name the taken hotkey. That passes while the recorder is off, because no
  // grab is tried.
  EXPECT_EQ(f.set(settings), "ok");
  EXPECT_FALSE(f.keys->held);
  settings.enabled = true;
  EXPECT_EQ(f.set(settings), "clips.error.hotkey_taken");
  EXPECT_EQ(f.clips->status().error, "clips.error.hotkey_taken");
}

TEST(ClipSettings, SettingsThatCannotBeStoredAreNotApplied) {
  SettingsFixture f;
  auto running = valid();
  running.enabled = true;
  ASSERT_EQ(f.set(running), "ok");
  testing::write_file(f.app.home / "file", "x");
  // A plain file stands where this store needs a directory, so its saves fail. The fixture's own
  // store has already accepted the running settings.
  auto store = SettingsStore::load(f.app.home / "file" / "brova");

  for (auto hotkey : {"Alt+Shift+K", "Ctrl+Shift+F10"}) {  // one free, one taken
    auto next = running;
    next.duration_s = 120;
    next.hotkey = hotkey;
    auto done = clips_settings_set(*f.clips, *store, next);
    ASSERT_FALSE(done);
    // The failed save is the answer for the taken hotkey too, so the caller sees
    // "settings.save_failed" and not "hotkey_taken".
    EXPECT_EQ(done.error(), "settings.save_failed");
    EXPECT_EQ(f.clips->settings(), running) << hotkey;
    ASSERT_TRUE(f.keys->held);
    EXPECT_EQ(f.keys->held->key, "F9") << hotkey;  // the running hotkey still works
  }
  // Switching off follows the same rule: if it cannot be stored, the recorder stays on and keeps
  // its hotkey.
  auto off = running;
  off.enabled = false;
  ASSERT_FALSE(clips_settings_set(*f.clips, *store, off));
  EXPECT_TRUE(f.clips->settings().enabled);
  EXPECT_TRUE(f.keys->held);
}

TEST(ClipSettings, TheSignInEntryFollowsTheSetting) {
  SettingsFixture f;
  const fs::path entry = f.app.home / "config" / "autostart" / "brova.desktop";
  auto settings = valid();
  settings.enabled = true;
  settings.start_with_windows = true;
  ASSERT_EQ(f.set(settings), "ok");
  const std::string text = testing::read_file(entry);
  // The path is in quotes, so one with spaces stays a single argument, and the line break in the
  // search text shows that nothing follows `--background`.
  EXPECT_NE(text.find("Exec=\"" + platform::own_executable()->string() + "\" --background\n"), std::string::npos)
      << text;
  settings.start_with_windows = false;
  ASSERT_EQ(f.set(settings), "ok");
  // Switching the setting off removes the file itself.
  EXPECT_FALSE(fs::exists(entry));
  settings.start_with_windows = true;
  settings.enabled = false;  // only while the recorder is on
  ASSERT_EQ(f.set(settings), "ok");
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace brova::clips
