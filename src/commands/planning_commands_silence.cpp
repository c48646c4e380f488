#include "commands/planning_commands.h"

namespace brova::commands {

void register_silence_scan_command(CommandTable&) {}

}  // namespace brova::commands
