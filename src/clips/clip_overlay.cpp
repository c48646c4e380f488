/*
 * Works out where the overlay card goes on a monitor and shows it there. The placement is plain
 * arithmetic on the monitor's rectangle, so only the showing step depends on the desktop's state.
 */
#include "clips/clip_overlay.h"

#include <algorithm>
#include <cmath>

namespace brova::clips {
namespace {

std::int32_t scaled(float length, float scale) { return static_cast<std::int32_t>(std::lround(length * scale)); }

}  // namespace

platform::OverlayPlacement overlay_placement(const platform::ScreenArea& monitor) {
  const float height = static_cast<float>(std::max(monitor.bottom - monitor.top, 0));
  // A 2560×1440 monitor at the origin gives 1.333: width 453, margin 43, height 85, left edge 2560
  // - 453 - 43 = 2064.
  const float scale = std::clamp(height / 1080.0f, 1.0f, 3.0f);
  const std::int32_t width = scaled(340, scale);
  const std::int32_t margin = scaled(32, scale);
  return {monitor.right - width - margin, monitor.top + margin, width, scaled(64, scale), scale};
}

void show_overlay(const AppHandle& app, platform::OverlayContent content) {
  auto cards = app->try_state<platform::OverlayCards>();
  if (!cards) return;
  std::optional<platform::ScreenArea> monitor;
  // An all-default area counts as an unknown monitor.
  if (auto front = platform::foreground_window(); front && front->monitor != platform::ScreenArea{})
    monitor = front->monitor;
  if (!monitor) {
    auto monitors = platform::list_monitors();
    if (monitors.empty()) return;
    monitor = monitors.front().rect;
  }
  cards->show(std::move(content), overlay_placement(*monitor));
}

}  // namespace brova::clips
