#pragma once
// Makes the actions available to the program: launch handling runs the
// actions of the command line, tasks run on the orchestrator, and setup gets
// the listener of notification clicks (a click on a completion notification
// reveals its output).
#include "core/app.h"

namespace brova::actions {

void install_shell_actions(const AppHandle& app);

}  // namespace brova::actions
