#pragma once
// The notification-area icon through libayatana-appindicator (a
// StatusNotifierItem, or an embedded status icon where only an old tray host
// runs). Without any tray host the icon is simply not seen.
#include <memory>
#include <string>

#include "platform/tray_icon.h"

namespace brova::desktop {

// An icon with the id `id`; `on_menu` receives the chosen entry's id on the
// main thread. `activate_id` names the entry that a click on the icon itself
// runs where the host offers such a click (the middle button).
std::shared_ptr<platform::TrayIcon> ayatana_tray_icon(std::string id, std::string activate_id,
                                                      platform::TrayMenuHandler on_menu);

}  // namespace brova::desktop
