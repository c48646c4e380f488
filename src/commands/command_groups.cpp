/*
 * Builds the command table by calling the registration function of each group whose build macro is
 * defined. A group left out adds no entries, so its commands are not found.
 */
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
#ifdef BROVA_COMMANDS_TASK
  register_task_commands(*table);
#endif
#ifdef BROVA_COMMANDS_PLANNING
  register_planning_commands(*table);
#endif
#ifdef BROVA_COMMANDS_RECORD
  register_record_commands(*table);
#endif
#ifdef BROVA_COMMANDS_SHARE
  register_share_commands(*table);
#endif
#ifdef BROVA_COMMANDS_CLIPS
  register_clips_commands(*table);
#endif
#ifdef BROVA_COMMANDS_SUPPORT
  register_support_commands(*table);
#endif
  // Returned as a pointer to const, so callers cannot add commands through it; registration has to
  // be finished by this point.
  return table;
}

}  // namespace brova::commands
