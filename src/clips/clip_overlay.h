#pragma once
// Where the clip-saved card goes: the top-right corner of the monitor the
// game is on, sized for that monitor's height.
#include "core/app.h"
#include "platform/desktop_windows.h"
#include "platform/overlay_card.h"

namespace brova::clips {

// 340×64 with a 32-pixel margin at 1080 lines, scaled with the monitor's
// height (at least 1, at most 3 times).
platform::OverlayPlacement overlay_placement(const platform::ScreenArea& monitor);

// Places the card on the monitor of the window in front (the first monitor
// when that is unknown) and hands it to the managed overlay cards. Returns
// at once; without a monitor or cards nothing is shown.
void show_overlay(const AppHandle& app, platform::OverlayContent content);

}  // namespace brova::clips
