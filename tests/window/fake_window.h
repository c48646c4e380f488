/*
 * Lets tests drive window code with no real window. Tests set the public fields that the getters
 * report, while calls such as show and focus append their name to a WindowLog held by shared_ptr.
 * The host hands its own log to its windows, so one list keeps the order of calls across them.
 */
#pragma once
// A main window and window host that record what was asked of them.
#include <memory>
#include <string>
#include <vector>

#include "window/main_window.h"

namespace brova::window::testing {

struct WindowLog {
  std::vector<std::string> calls;
};

class FakeWindow : public MainWindow {
 public:
  explicit FakeWindow(std::shared_ptr<WindowLog> log) : log_(std::move(log)) {}

  bool exists() const override { return alive; }
  bool unminimize() override { return note("unminimize"); }
  bool show() override {
    visible = true;
    return note("show");
  }
  bool focus() override { return note("focus"); }
  std::optional<bool> is_visible() const override {
    if (!visibility_readable) return std::nullopt;
    return visible;
  }
  bool destroy() override {
    alive = false;
    return note("destroy");
  }
  std::optional<PixelSize> inner_size() const override { return size; }
  std::optional<double> scale_factor() const override { return scale; }
  bool set_zoom(double value) override {
    zoom = value;
    return note("zoom");
  }
  void set_event_listener(std::function<void(const WindowEvent&)> l) override { listener = std::move(l); }

  bool alive = true;
  bool visible = false;
  bool visibility_readable = true;
  std::optional<PixelSize> size = PixelSize{1080, 720};
  std::optional<double> scale = 1.0;
  std::optional<double> zoom;
  std::function<void(const WindowEvent&)> listener;

 private:
  // Records the call even after alive turns false; only the result changes.
  bool note(std::string call) {
    log_->calls.push_back(std::move(call));
    return alive;
  }
  std::shared_ptr<WindowLog> log_;
};

class FakeHost : public WindowHost {
 public:
  FakeHost() : log(std::make_shared<WindowLog>()), window(std::make_shared<FakeWindow>(log)) {}

  // A window with alive false counts as no window, though the pointer stays set.
  std::shared_ptr<MainWindow> main_window() override { return window && window->alive ? window : nullptr; }
  std::shared_ptr<MainWindow> create_main_window() override {
    // Logged before the can_create check, so a refused attempt shows up too; it leaves the old
    // window in place.
    log->calls.push_back("create");
    if (!can_create) return nullptr;
    window = std::make_shared<FakeWindow>(log);
    return window;
  }

  // Declared before window because the constructor builds window from it, and members initialize
  // in declaration order.
  std::shared_ptr<WindowLog> log;
  std::shared_ptr<FakeWindow> window;
  bool can_create = true;
};

}  // namespace brova::window::testing
