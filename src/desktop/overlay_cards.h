#pragma once
// The clip-saved card as a GTK window: undecorated, kept above the others,
// never focused, with an empty input shape so clicks pass through it.
#include <memory>

#include "platform/overlay_card.h"

namespace brova::desktop {

// The window's role (WM_WINDOW_ROLE), by which tools and tests find it.
inline constexpr const char* kOverlayRole = "brova-clip-overlay";

// Calls from any thread hop to the main thread.
std::shared_ptr<platform::OverlayCards> gtk_overlay_cards();

}  // namespace brova::desktop
