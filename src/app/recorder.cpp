#include "app/recorder.h"

namespace brova::app {

bool clips_enabled(const AppHandle&) { return false; }

}  // namespace brova::app
