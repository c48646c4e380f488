#pragma once
// The page's web process ended without being asked to (a crash, a fault in
// the graphics driver, no memory left) and the shell has loaded the page
// again. The native side kept its state (tasks, queue, the open file): the
// new page syncs the tasks by itself and is told which file to show (the open
// one, or one handed to the old page that it never opened), so it can show it
// again with a notice that the window restarted.
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "json/value.h"
#include "playback/playback.h"

namespace brova::app {

// Payload: {"path": the file to show or null, "handed": true when that file
// was handed to the program and never opened, so it shows as a file opened
// now rather than where the user was}.
inline constexpr std::string_view kPageRestartedEvent = "brova://page-restarted";

json::Value page_restarted_payload(const std::optional<playback::PageFile>& file);

// Writes the restart to the log and the usage journal and tells the new page.
// `reason` is a short text for the log ("se cerró de golpe").
void on_page_restarted(const AppHandle& app, std::string_view reason);

}  // namespace brova::app
