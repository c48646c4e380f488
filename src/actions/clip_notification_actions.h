#pragma once
// The listener of every button and click on the program's notifications:
// the saved-clip buttons open the clip in the trim page or compress it for
// Discord; a click on a notification that names a file reveals it.
#include <map>
#include <string>
#include <string_view>

#include "actions/notification_actions.h"
#include "core/app.h"
#include "core/result.h"

namespace brova::actions {

using NotificationExtras = std::map<std::string, std::string>;

// Registers the "brova-clip-saved" buttons with the managed notifier; the
// notifier's answer.
Status<> register_clip_notification_actions(const AppHandle& app);
// Makes `on_notification_action` the managed notifier's click handler.
void listen_clip_notification_actions(const AppHandle& app);

// The saved-clip buttons: handled (true) for "clip-trim" and "clip-discord",
// which start their action when the "clip" extra names an existing file.
bool on_clip_action(const AppHandle& app, std::string_view action, const NotificationExtras& extras);
// `on_clip_action` first; else a click on the body with a "reveal" extra
// shows that file in the file manager.
void on_notification_action(const AppHandle& app, std::string_view action, const NotificationExtras& extras);

// The two steps above for setup.
std::shared_ptr<NotificationActions> clip_notification_actions();

}  // namespace brova::actions
