#pragma once
// The groups of command bodies. Each group defines its registration function
// in its own file of this folder (settings_commands.cpp and so on); the build
// compiles a group's file only when its subsystem is part of the build and
// tells build_command_table which groups are present.
#include <memory>

#include "commands/command_table.h"

namespace brova::commands {

void register_settings_commands(CommandTable& table);  // settings_commands.cpp
void register_report_commands(CommandTable& table);    // report_commands.cpp
void register_queue_commands(CommandTable& table);     // queue_commands.cpp
void register_media_commands(CommandTable& table);     // media_commands.cpp
void register_window_commands(CommandTable& table);    // window_commands.cpp
void register_task_commands(CommandTable& table);      // task_commands.cpp
void register_planning_commands(CommandTable& table);  // planning_commands.cpp
void register_record_commands(CommandTable& table);    // record_commands.cpp
void register_share_commands(CommandTable& table);     // share_commands.cpp
void register_clips_commands(CommandTable& table);     // clips_commands.cpp
void register_support_commands(CommandTable& table);   // support_commands.cpp

// The table of every group present in this build.
std::shared_ptr<const CommandTable> build_command_table();

}  // namespace brova::commands
