/*
 * Adapts the desktop shell's windows to the interfaces the core works with, so that core code
 * needs no desktop types. The host looks up or creates the window labelled "main" and wraps its
 * handle; the wrapper forwards calls to the handle and converts sizes and events on the way.
 */
#include "desktop_windows.h"

#include <algorithm>

namespace brova::program {

namespace {

constexpr std::string_view kMainLabel = "main";

window::PixelSize pixels(const desktop::PhysicalSize& size) { return {size.width, size.height}; }

class DesktopMainWindow : public window::MainWindow {
 public:
  explicit DesktopMainWindow(desktop::WindowHandle window) : window_(std::move(window)) {}

  bool exists() const override { return window_->exists(); }
  bool unminimize() override { return window_->unminimize(); }
  bool show() override { return window_->show(); }
  bool focus() override { return window_->focus(); }
  std::optional<bool> is_visible() const override { return window_->is_visible(); }
  bool destroy() override { return window_->destroy(); }
  std::optional<window::PixelSize> inner_size() const override {
    auto size = window_->inner_size();
    if (!size) return std::nullopt;
    return pixels(*size);
  }
  std::optional<double> scale_factor() const override { return window_->scale_factor(); }
  bool set_zoom(double zoom) override { return window_->set_zoom(zoom); }
  void set_event_listener(std::function<void(const window::WindowEvent&)> listener) override {
    // The listener is called for every event: one that is neither a resize nor a scale change
    // arrives as OtherWindowEvent, without details.
    window_->set_event_listener([listener = std::move(listener)](const desktop::WindowEvent& event) {
      if (const auto* resized = std::get_if<desktop::WindowResized>(&event))
        listener(window::WindowResized{pixels(resized->inner_size)});
      else if (const auto* changed = std::get_if<desktop::ScaleFactorChanged>(&event))
        listener(window::ScaleFactorChanged{changed->scale_factor, pixels(changed->inner_size)});
      else
        listener(window::OtherWindowEvent{});
    });
  }

 private:
  desktop::WindowHandle window_;
};

}  // namespace

std::shared_ptr<window::MainWindow> DesktopWindowHost::main_window() {
  auto window = shell_->window(kMainLabel);
  // A handle can be there although its window is gone; that counts as no window, so callers get
  // null in both cases.
  if (!window || !window->exists()) return nullptr;
  return std::make_shared<DesktopMainWindow>(std::move(window));
}

std::shared_ptr<window::MainWindow> DesktopWindowHost::create_main_window() {
  // The window is built from the configuration's record with the main label. Null means either
  // that there is no such record or that the shell could not create the window.
  const auto& records = shell_->config().windows;
  auto record = std::find_if(records.begin(), records.end(),
                             [](const desktop::WindowRecord& r) { return r.label == kMainLabel; });
  if (record == records.end()) return nullptr;
  auto created = shell_->create_window(*record);
  if (!created) return nullptr;
  return std::make_shared<DesktopMainWindow>(std::move(created).value());
}

}  // namespace brova::program
