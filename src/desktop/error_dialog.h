#pragma once
// A modal error message for failures that happen before (or without) the
// main window.
#include <string>

namespace brova::desktop {

// Shows `body` under `title` with one OK button and returns once the user has
// dismissed it. Does nothing when no display can be opened, so callers that
// must reach the user write the texts elsewhere as well.
void show_error_dialog(const std::string& title, const std::string& body);

}  // namespace brova::desktop
