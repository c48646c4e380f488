/*
 * Registers the one window command, which answers with the application's UI scale.
 */
#include "window/zoom.h"
#include "commands/command_groups.h"

namespace brova::commands {

void register_window_commands(CommandTable& table) {
  table.add("ui_scale", [](Call& call) -> Reply { return window::ui_scale(call.app()); });
}

}  // namespace brova::commands
