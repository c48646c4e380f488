#include "commands/command_groups.h"

namespace brova::commands {

std::shared_ptr<const CommandTable> build_command_table() {
  auto table = std::make_shared<CommandTable>();
#ifdef BROVA_COMMANDS_SETTINGS
  register_settings_commands(*table);
#endif
#ifdef BROVA_COMMANDS_REPORT
  register_report_commands(*table);
#endif
#ifdef BROVA_COMMANDS_QUEUE
  register_queue_commands(*table);
#endif
#ifdef BROVA_COMMANDS_MEDIA
  register_media_commands(*table);
#endif
#ifdef BROVA_COMMANDS_WINDOW
  register_window_commands(*table);
#endif
  return table;
}

}  // namespace brova::commands
