/*
 * Turns the main window's width and scale factor into the web view's zoom. The zoom is set once
 * from the window's own readings and then again from resize and scale events. The listener and the
 * JSON answer share one formula, so both follow the same limits.
 */
#include "window/zoom.h"

#include <algorithm>
#include <cmath>

namespace brova::window {

double zoom_for(std::uint32_t inner_width, double scale_factor) {
  // NaN needs its own test: NaN < 0.5 is false, and std::clamp would let a NaN zoom through.
  if (std::isnan(scale_factor) || scale_factor < kSmallestScaleFactor) scale_factor = kSmallestScaleFactor;
  // 1900 pixels at scale 1.25 give 1900 / 1900 = 1.0; 1200 at scale 1 give about 0.79, raised to
  // 0.85.
  const double zoom = static_cast<double>(inner_width) / (scale_factor * kReferenceWidth);
  return std::clamp(zoom, kMinZoom, kMaxZoom);
}

std::optional<UiScale> compute_zoom(const MainWindow& window) {
  const auto size = window.inner_size();
  const auto scale = window.scale_factor();
  if (!size || !scale) return std::nullopt;
  return UiScale{*scale, zoom_for(size->width, *scale)};
}

void apply_zoom(MainWindow& window) {
  if (const auto figures = compute_zoom(window)) window.set_zoom(figures->zoom);
}

void on_main_window_event(MainWindow& window, const WindowEvent& event) {
  if (const auto* resized = std::get_if<WindowResized>(&event)) {
    // The scale factor is read from the window here; if that fails, the zoom stays as it was.
    if (const auto scale = window.scale_factor()) window.set_zoom(zoom_for(resized->inner_size.width, *scale));
  } else if (const auto* changed = std::get_if<ScaleFactorChanged>(&event)) {
    // The event's own figures: the window may not report the new ones yet.
    window.set_zoom(zoom_for(changed->inner_size.width, changed->scale_factor));
  }
}

void fit_zoom_to_window(const std::shared_ptr<MainWindow>& window) {
  apply_zoom(*window);
  window->set_event_listener([window](const WindowEvent& event) { on_main_window_event(*window, event); });
}

json::Value ui_scale_json(const std::optional<UiScale>& scale) {
  if (!scale) return json::Value();
  json::Value out = json::Value(json::Object{});
  out.add("scale", scale->scale);
  out.add("zoom", scale->zoom);
  return out;
}

json::Value ui_scale(const AppHandle& app) {
  auto host = app->try_state<WindowHost>();
  if (!host) return json::Value();
  auto window = host->main_window();
  if (!window) return json::Value();
  return ui_scale_json(compute_zoom(*window));
}

}  // namespace brova::window
