#pragma once
// The program's answer to the buttons and clicks of its notifications, made
// available with the actions; setup registers the clip-saved buttons and
// installs the listener.
#include "core/app.h"

namespace brova::actions {

class NotificationActions {
 public:
  virtual ~NotificationActions() = default;
  // The saved-clip notification's buttons, in the user's language.
  virtual void register_clip_notification_actions(const AppHandle& app) = 0;
  // From then on a choice on any notification of the program reaches it.
  virtual void listen_clip_notification_actions(const AppHandle& app) = 0;
};

}  // namespace brova::actions
