#include "commands/planning_commands.h"

namespace brova::commands {

void register_compress_planning_commands(CommandTable&) {}

}  // namespace brova::commands
