// Planning commands: answers computed before any task starts.
#include "commands/command_groups.h"
#include "commands/planning_commands.h"

namespace brova::commands {

void register_planning_commands(CommandTable& table) {
  register_silence_scan_command(table);
  register_check_commands(table);
  register_compress_planning_commands(table);
}

}  // namespace brova::commands
