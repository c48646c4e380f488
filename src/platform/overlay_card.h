#pragma once
// A small card shown on top of everything for a moment (the clip-saved
// overlay): never focused, clicks pass through it. The desktop shell shows
// it; placing it is the caller's business.
#include <cstdint>
#include <string>

namespace brova::platform {

struct OverlayContent {
  std::string title;
  std::string detail;
  bool saved = false;  // false: the card tells of a failure
};

// Screen pixels.
struct OverlayPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  float scale = 1;
  bool operator==(const OverlayPlacement&) const = default;
};

inline constexpr int kOverlayShownMs = 2500;

class OverlayCards {
 public:
  virtual ~OverlayCards() = default;
  // Returns at once. A newer card replaces the one on screen; each card
  // goes after 2.5 s. Failures show nothing.
  virtual void show(OverlayContent content, OverlayPlacement placement) = 0;
};

}  // namespace brova::platform
