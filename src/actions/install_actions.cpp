/*
 * Registers three services as the app's managed state, each under its interface type, so that
 * other code can look them up without knowing the concrete classes.
 */
#include "actions/install_actions.h"

#include "actions/action_launcher.h"
#include "actions/clip_notification_actions.h"
#include "actions/orchestrator_tasks.h"
#include "actions/shell_actions.h"

namespace brova::actions {

void install_shell_actions(const AppHandle& app) {
  app->manage<ActionLauncher>(shell_action_launcher());
  app->manage<ActionTasks>(orchestrator_action_tasks());  // unless another is managed already
  app->manage<NotificationActions>(clip_notification_actions());
}

}  // namespace brova::actions
