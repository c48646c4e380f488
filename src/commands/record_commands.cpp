// Voice recording: start and stop a take or memo, and the level meter.
#include "commands/command_groups.h"
#include "locale/locale.h"
#include "settings/settings_store.h"
#include "tasks/voice_start.h"

namespace brova::commands {

void register_record_commands(CommandTable& table) {
  // The microphone and its volume are the clip recorder's settings.
  table.add("record_start", [](Call& call) -> Reply {
    auto settings = call.state<SettingsStore>("clips");
    const bool take = call.arg<bool>("take");
    auto started = tasks::record_start(tasks::voice_recorder(), settings->settings_snapshot().clips, take,
                                       tasks::local_time_now(), native_language());
    if (!started) return err(std::move(started.error()));
    return json::Value(std::move(*started));
  });

  table.add("record_stop", [](Call&) -> Reply { return tasks::record_stop(tasks::voice_recorder()); });

  table.add("record_level", [](Call&) -> Reply { return json::Value(tasks::voice_recorder().take_level()); });
}

}  // namespace brova::commands
