#pragma once
// What start-up and launch handling ask of the clip recorder.
#include "core/app.h"

namespace brova::app {

// Whether the clip recorder is on: false while it is not available.
bool clips_enabled(const AppHandle& app);

}  // namespace brova::app
