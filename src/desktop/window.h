#pragma once
// A shell window: a GTK window holding the page's web view. Handles are
// shared; every operation runs on the main thread only and fails (false /
// nothing) once the window has been destroyed.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "desktop/monitor.h"
#include "desktop/window_record.h"

namespace brova::desktop {

// Window events a listener receives (sizes in physical pixels).
struct WindowResized {
  PhysicalSize inner_size;
};
struct ScaleFactorChanged {
  double scale_factor = 1.0;
  PhysicalSize inner_size;
};
struct WindowDestroyed {};
using WindowEvent = std::variant<WindowResized, ScaleFactorChanged, WindowDestroyed>;
using WindowEventListener = std::function<void(const WindowEvent&)>;

class Window {
 public:
  virtual ~Window() = default;

  virtual const WindowRecord& record() const = 0;
  const std::string& label() const { return record().label; }
  // False once destroyed (by the user closing it or by destroy()).
  virtual bool exists() const = 0;

  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool focus() = 0;
  virtual std::optional<bool> is_visible() const = 0;
  // Destroys the window without a close request; carried out by the event
  // loop after the current main-thread work returns. The page is discarded.
  virtual bool destroy() = 0;

  // Inner (content) size in physical pixels and the scale factor
  // (physical pixels per logical pixel).
  virtual std::optional<PhysicalSize> inner_size() const = 0;
  virtual std::optional<double> scale_factor() const = 0;

  // The web view's zoom factor (1.0 = 100 %).
  virtual bool set_zoom(double zoom) = 0;
  virtual std::optional<double> zoom() const = 0;

  virtual bool set_fullscreen(bool on) = 0;
  virtual std::optional<bool> is_fullscreen() const = 0;

  // One listener per window (a later call replaces it); it lives as long as
  // the window.
  virtual void set_event_listener(WindowEventListener listener) = 0;
};

using WindowHandle = std::shared_ptr<Window>;

}  // namespace brova::desktop
