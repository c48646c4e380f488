/*
 * Answers from the clip recorder's own state, through Clips::enabled.
 */
#include "app/recorder.h"

#include "clips/clips_state.h"

namespace brova::app {

bool clips_enabled(const AppHandle& app) { return clips::Clips::enabled(app); }

}  // namespace brova::app
