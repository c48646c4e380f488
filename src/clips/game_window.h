#pragma once
// Which window in front is a game worth recording: a visible full-screen
// window of another program that is no part of the desktop itself.
#include <cstdint>

#include "platform/desktop_windows.h"

namespace brova::clips {

bool is_game_window(const platform::WindowSnapshot& window, std::uint32_t own_pid);

// HDR is on for the display when its colour state says so.
bool hdr_active(const platform::ColorInfo& color);

}  // namespace brova::clips
