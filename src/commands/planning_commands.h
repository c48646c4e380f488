#pragma once
// The planning group's bodies live in three files: the silence scan, the
// join and convert checks, and the compress and trim-fit plans.
#include "commands/command_table.h"

namespace brova::commands {

void register_silence_scan_command(CommandTable& table);        // planning_commands_silence.cpp
void register_check_commands(CommandTable& table);              // planning_commands_checks.cpp
void register_compress_planning_commands(CommandTable& table);  // planning_commands_compress.cpp

}  // namespace brova::commands
