#pragma once
// The task services of the actions in the program: the orchestrator's
// open-request slot and its tasks, run and waited for like the page's.
#include <memory>

#include "actions/shell_actions.h"

namespace brova::actions {

// Looks the managed Orchestrator up at each call (setup creates it after the
// launch facilities are in place).
std::shared_ptr<ActionTasks> orchestrator_action_tasks();

// The action name a request is made from ("extract-mp3", "compress:10mb").
std::string action_name(const ActionKind& kind);

}  // namespace brova::actions
