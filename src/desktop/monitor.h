#pragma once
// Monitors as the page sees them: physical pixels and the scale factor.
#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"

namespace brova::desktop {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
  std::string name;  // model or connector name; may be empty
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool primary = false;  // the display's primary monitor (not sent to the page)
};

// {"name", "position": {"x", "y"}, "size": {"width", "height"}, "scaleFactor"}
json::Value monitor_json(const Monitor& monitor);
json::Value monitors_json(const std::vector<Monitor>& monitors);

}  // namespace brova::desktop
