// Settings and compress-destination commands: thin wrappers over the
// settings store.
#include "commands/command_groups.h"
#include "settings/compress_presets.h"
#include "settings/settings_store.h"
#ifdef BROVA_COMMANDS_REPORT
#include "report/journal.h"
#endif

namespace brova::commands {
namespace {

void switch_usage_journal(bool enabled) {
#ifdef BROVA_COMMANDS_REPORT
  report::set_journal_enabled(enabled);  // does nothing until the journal is set up
#else
  static_cast<void>(enabled);
#endif
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add("settings_get", [](Call& call) -> Reply {
    auto store = call.state<SettingsStore>("settings");
    return settings_json(store->settings_snapshot());
  });

  // Answers whether the file was written; a failed save is reported later
  // through settings_notices.
  table.add("settings_set", [](Call& call) -> Reply {
    auto store = call.state<SettingsStore>("settings");
    auto value = call.record<Settings>("value", read_settings);
    return json::Value(settings_set(*store, std::move(value), switch_usage_journal));
  });

  table.add("settings_notices", [](Call& call) -> Reply {
    auto store = call.state<SettingsStore>("settings");
    json::Value keys = json::Value::array({});
    for (auto& key : store->take_notices()) keys.push(std::move(key));
    return keys;
  });

  // The built-in document always reads; should it not, the page gets the
  // presets key and the reader's message stays here.
  table.add("compress_presets", [](Call& call) -> Reply {
    auto store = call.state<SettingsStore>("settings");
    auto presets = compress_presets(*store);
    if (!presets) return err(std::string("task.compress.error.presets"));
    return size_presets_json(*presets);
  });
}

}  // namespace brova::commands
