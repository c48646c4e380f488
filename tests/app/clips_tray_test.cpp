// The clip tray's menu and tooltip, and what its entries do.
#include "app/clips_tray.h"

#include <gtest/gtest.h>

#include "clips/clips_state.h"
#include "support/scoped_env.h"
#include "support/test_app.h"

namespace brova::app {
namespace {

// Records what the tray was asked to show.
class RecordingTray final : public platform::TrayIcon {
 public:
  void show(const platform::TrayLook& look) override { shown = look; }
  void remove() override { shown.reset(); }
  std::optional<platform::TrayLook> shown;
};

TEST(ClipsTray, MenuAndTooltipFollowThePause) {
  testing::ScopedEnv language("LANGUAGE", "en");
  testing::ScopedEnv all("LC_ALL", nullptr);
  const auto running = clips_tray_look(false);
  EXPECT_EQ(running.tooltip, "Brova: recording clips");
  ASSERT_EQ(running.menu.size(), 5u);
  EXPECT_EQ(running.menu[0], (platform::TrayMenuEntry{"clips-save", "Save clip", true}));
  EXPECT_EQ(running.menu[1], (platform::TrayMenuEntry{"clips-pause", "Pause", true}));
  EXPECT_EQ(running.menu[2].id, "");  // the separator
  EXPECT_EQ(running.menu[3], (platform::TrayMenuEntry{"clips-open", "Open Brova", true}));
  EXPECT_EQ(running.menu[4], (platform::TrayMenuEntry{"clips-quit", "Quit", true}));
  const auto paused = clips_tray_look(true);
  EXPECT_EQ(paused.tooltip, "Brova: clips paused");
  EXPECT_FALSE(paused.menu[0].enabled);
  EXPECT_EQ(paused.menu[1].text, "Resume");
}

TEST(ClipsTray, FollowsTheRecorderAndItsPauseEntry) {
  testing::TestApp app;
  auto tray = std::make_shared<RecordingTray>();
  install_clips_tray(app.app, tray);
  auto clips = clips::make_clips(app.app, ClipsSettings{});
  clips->hooks = clips::desktop_hooks(app.app);
  app.app->manage(clips);

  ClipsSettings on;
  on.enabled = true;
  (void)clips->apply_settings(on);
  ASSERT_TRUE(tray->shown);
  EXPECT_TRUE(tray->shown->menu[0].enabled);
  // The pause entry runs on the thread that rebuilds the tray, as a menu
  // callback does: no lock of the clip state is held then.
  on_clips_tray_menu(app.app, kClipsTrayPause);
  EXPECT_TRUE(clips->status().paused);
  EXPECT_FALSE(tray->shown->menu[0].enabled);
  on_clips_tray_menu(app.app, kClipsTrayPause);
  EXPECT_FALSE(clips->status().paused);
  on_clips_tray_menu(app.app, "clips-unknown");

  on_clips_tray_menu(app.app, kClipsTrayQuit);
  EXPECT_TRUE(app.shell->exit_requested());  // not refused while the recorder is on
  EXPECT_EQ(app.shell->exit_code(), 0);

  (void)clips->apply_settings(ClipsSettings{});
  EXPECT_FALSE(tray->shown);  // off: no icon
}

}  // namespace
}  // namespace brova::app
