/*
 * Builds the recorder's tray menu from its paused flag and carries out the entry chosen from it.
 * The entry ids tie the two together: clips_tray_look writes them into the menu and
 * on_clips_tray_menu matches against them. The installed hook shows or removes the icon from the
 * state it is called with.
 */
#include "app/clips_tray.h"

#include "app/launch.h"
#include "clips/clip_hotkey.h"
#include "clips/clips_state.h"
#include "locale/locale.h"

namespace brova::app {
namespace {

std::string native_text(std::string_view key) {
  // A key without a translation is shown as it is, so a label is not left blank.
  return tr(native_language(), key).value_or(std::string(key));
}

}  // namespace

platform::TrayLook clips_tray_look(bool paused) {
  platform::TrayLook look;
  look.tooltip = native_text(paused ? "clips.tray.tooltip_paused" : "clips.tray.tooltip");
  look.menu = {
      {std::string(kClipsTraySave), native_text("clips.tray.save"), !paused},
      {std::string(kClipsTrayPause), native_text(paused ? "clips.tray.resume" : "clips.tray.pause"), true},
      {"", "", true},
      {std::string(kClipsTrayOpen), native_text("clips.tray.open"), true},
      {std::string(kClipsTrayQuit), native_text("clips.tray.quit"), true},
  };
  return look;
}

void build_clips_tray(platform::TrayIcon& tray, bool enabled, bool paused) {
  if (enabled)
    tray.show(clips_tray_look(paused));
  else
    tray.remove();
}

void on_clips_tray_menu(const AppHandle& app, std::string_view id) {
  if (id == kClipsTraySave) {
    clips::on_hotkey(app, true);  // the same save as the hotkey's
  } else if (id == kClipsTrayPause) {
    auto clips = app->try_state<clips::Clips>();
    if (!clips) return;
    bool paused = false;
    {
      // The lock covers just the read and is released before set_paused is called.
      std::lock_guard lock(clips->core->state_mutex);
      paused = clips->core->state.paused;
    }
    clips->set_paused(!paused);
  } else if (id == kClipsTrayOpen) {
    show_main_window(app);
  } else if (id == kClipsTrayQuit) {
    // Not refused like the closing of the last window: the user asked to quit.
    app->shell().request_exit(0);
  }
}

void install_clips_tray(const AppHandle& app, std::shared_ptr<platform::TrayIcon> tray) {
  // The hook holds a share of the tray, so the icon object lives at least as long as the hook.
  clips::desktop_hooks(app).rebuild_tray = [tray](bool enabled, bool paused) {
    if (tray) build_clips_tray(*tray, enabled, paused);
  };
}

}  // namespace brova::app
