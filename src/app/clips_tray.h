#pragma once
// The clip recorder's notification-area icon: its menu (save, pause or
// resume, open Brova, quit) and tooltip in the native language, and what its
// entries do.
#include <memory>
#include <string_view>

#include "core/app.h"
#include "platform/tray_icon.h"

namespace brova::app {

inline constexpr std::string_view kClipsTrayId = "brova-clips";
inline constexpr std::string_view kClipsTraySave = "clips-save";
inline constexpr std::string_view kClipsTrayPause = "clips-pause";
inline constexpr std::string_view kClipsTrayOpen = "clips-open";
inline constexpr std::string_view kClipsTrayQuit = "clips-quit";

// The menu and tooltip while running (paused false) or paused.
platform::TrayLook clips_tray_look(bool paused);

// Shows the icon for a recorder that is on, removes it for one that is off.
void build_clips_tray(platform::TrayIcon& tray, bool enabled, bool paused);

// A chosen menu entry (main thread). Unknown ids are ignored.
void on_clips_tray_menu(const AppHandle& app, std::string_view id);

// Makes `tray` the recorder's tray (its rebuild_tray hook).
void install_clips_tray(const AppHandle& app, std::shared_ptr<platform::TrayIcon> tray);

}  // namespace brova::app
