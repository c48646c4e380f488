#pragma once
// The main window as the core sees it: the few window operations that
// start-up, launch arguments and zoom need. The desktop shell implements
// them; tests use a fake. All calls run on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace brova::window {

struct PixelSize {
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0;
};

struct WindowResized {
  PixelSize inner_size;
};
struct ScaleFactorChanged {
  double scale_factor = 1.0;
  PixelSize inner_size;
};
struct OtherWindowEvent {};
using WindowEvent = std::variant<WindowResized, ScaleFactorChanged, OtherWindowEvent>;

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  // False once the window has been destroyed.
  virtual bool exists() const = 0;
  virtual bool unminimize() = 0;
  virtual bool show() = 0;
  virtual bool focus() = 0;
  virtual std::optional<bool> is_visible() const = 0;
  // Destroys the window without a close request; the page is discarded.
  virtual bool destroy() = 0;

  virtual std::optional<PixelSize> inner_size() const = 0;
  virtual std::optional<double> scale_factor() const = 0;
  virtual bool set_zoom(double zoom) = 0;
  // One listener; it lives as long as the window.
  virtual void set_event_listener(std::function<void(const WindowEvent&)> listener) = 0;
};

// The shell's windows, made available as managed state by the program (the
// developer harness has none: nothing is shown there).
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The window labelled "main" while it exists, else null.
  virtual std::shared_ptr<MainWindow> main_window() = 0;
  // Creates "main" from its configuration record; null when that fails.
  virtual std::shared_ptr<MainWindow> create_main_window() = 0;
};

}  // namespace brova::window
