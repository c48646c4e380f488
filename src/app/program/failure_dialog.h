#pragma once
#include "app/startup_failure.h"

namespace brova::program {

// An error dialog (title, body, one OK button) when a display can be opened,
// else the texts on standard error. Returns once it is dismissed.
void present_startup_failure(const app::StartupFailureTexts& texts);

}  // namespace brova::program
