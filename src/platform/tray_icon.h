#pragma once
// An icon in the desktop's notification area with a menu. The desktop shell
// implements it; where no tray host runs the icon is simply not seen.
#include <functional>
#include <string>
#include <vector>

namespace brova::platform {

struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool operator==(const TrayMenuEntry&) const = default;
};

struct TrayLook {
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  bool operator==(const TrayLook&) const = default;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Shows the icon with this menu and tooltip, creating it when absent.
  // Errors are ignored. Calls from another thread hop to the main thread.
  virtual void show(const TrayLook& look) = 0;
  // Removes the icon when it exists.
  virtual void remove() = 0;
};

// Called on the main thread with the id of the chosen menu entry.
using TrayMenuHandler = std::function<void(const std::string& id)>;

}  // namespace brova::platform
