#pragma once
// What the clip recorder asks of the desktop about windows and monitors: the
// window in front with the facts that decide whether it is a full-screen
// game, the monitors in the desktop's order, a window's title and process,
// and a display's colour state. On X11 the window manager's properties
// (_NET_ACTIVE_WINDOW, _NET_WM_STATE, _NET_WM_PID) and XRandR answer them.
// Every query that fails gives an absent or zero value; nothing is logged.
// Texts are the bytes the X server holds (UTF-8 by convention, unchecked).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brova::platform {

// An area of the screen: right and bottom are exclusive.
struct ScreenArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenArea&) const = default;
};

struct WindowSnapshot {
  std::uint64_t handle = 0;
  std::uint32_t pid = 0;      // 0 when the window does not say
  std::string class_name;     // the WM_CLASS class
  bool cloaked = false;       // on another workspace than the current one
  bool desktop_shell = false; // a desktop, dock or panel window
  std::uint32_t style = 0;
  ScreenArea window;
  ScreenArea monitor;         // of the nearest monitor; zero when unknown
  std::string executable;     // the image's file name, or empty
  bool visible = false;
  bool minimised = false;
  bool maximised = false;
  bool has_caption = false;
  bool fullscreen = false;    // _NET_WM_STATE_FULLSCREEN
};

struct MonitorInfo {
  std::string device_name;  // the output's name ("HDMI-1")
  std::uint64_t handle = 0; // the monitor's name atom
  ScreenArea rect;
  bool operator==(const MonitorInfo&) const = default;
};

struct ColorInfo {
  enum class Kind : std::uint8_t { flags_only = 0, flags_and_mode = 1, nothing = 2 };
  Kind kind = Kind::nothing;
  std::uint32_t active_color_mode = 0;
  std::uint32_t flags = 0;
};

// The X display the queries speak to (DISPLAY); empty when unset.
std::string desktop_display_name();

std::optional<WindowSnapshot> foreground_window();
bool window_exists(std::uint64_t handle);
// The monitor that holds most of the window (the nearest one otherwise).
std::optional<MonitorInfo> monitor_of_window(std::uint64_t handle);
// Every monitor, in the desktop's order.
std::vector<MonitorInfo> list_monitors();
std::optional<std::uint32_t> window_pid(std::uint64_t handle);
// The title (_NET_WM_NAME, else WM_NAME).
std::string window_title(std::uint64_t handle);
std::optional<std::filesystem::path> process_image_path(std::uint32_t pid);
// An executable's product name: executables here carry none.
std::optional<std::string> product_name(const std::filesystem::path& path);
// The X server tells nothing of HDR: always `nothing`.
ColorInfo display_color_info(const std::string& device_name);

}  // namespace brova::platform
