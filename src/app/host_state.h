#pragma once
// The managed state that whatever hosts the commands provides before setup:
// the program with its window and the developer harness without one. Both
// call this, so a command never finds less state in one than in the other.
#include "core/app.h"

namespace brova::app {

// Manages the asset scope (the files the page may load; playback admits the
// files it prepares there).
void manage_host_state(const AppHandle& app);

}  // namespace brova::app
