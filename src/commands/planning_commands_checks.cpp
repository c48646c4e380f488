#include "commands/planning_commands.h"

namespace brova::commands {

void register_check_commands(CommandTable&) {}

}  // namespace brova::commands
