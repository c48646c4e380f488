#pragma once
// The page is laid out on a width of 1520 page pixels: the web view's zoom
// follows the main window's width, within limits.
#include <cstdint>
#include <optional>

#include "window/main_window.h"
#include "core/app.h"
#include "json/value.h"

namespace brova::window {

inline constexpr double kReferenceWidth = 1520.0;
inline constexpr double kSmallestScaleFactor = 0.5;
inline constexpr double kMinZoom = 0.85;
inline constexpr double kMaxZoom = 2.5;

// width (physical pixels) / (scale factor × 1520), between 0.85 and 2.5; a
// scale factor below 0.5 or not a number counts as 0.5.
double zoom_for(std::uint32_t inner_width, double scale_factor);

struct UiScale {
  double scale = 1.0;  // as the shell reports it, not limited
  double zoom = 1.0;
};

// Nothing when the inner size or the scale factor cannot be read.
std::optional<UiScale> compute_zoom(const MainWindow& window);
// Sets the web view's zoom when both readings succeed; a refusal is dropped.
void apply_zoom(MainWindow& window);
// The listener of the main window: re-zooms on resizes and scale changes.
void on_main_window_event(MainWindow& window, const WindowEvent& event);

// apply_zoom, then on_main_window_event attached as the window's listener
// (which holds its own handle of the window).
void fit_zoom_to_window(const std::shared_ptr<MainWindow>& window);

// {"scale", "zoom"} in this order, or null.
json::Value ui_scale_json(const std::optional<UiScale>& scale);
// The ui_scale command: the main window's figures, or null without one.
json::Value ui_scale(const AppHandle& app);

}  // namespace brova::window
