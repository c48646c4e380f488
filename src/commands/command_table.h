#pragma once
// The command table: the 54 command names of the page, each with its fixed
// mode, and the handlers that subsystems register for them. A name without a
// registered handler is not in the table, so the page gets
// "Command {name} not found" for it.
//
// How a group registers its commands (see command_groups.h):
//
//   void register_settings_commands(CommandTable& table) {
//     table.add("settings_get", [](Call& call) -> Reply {
//       auto store = call.state<SettingsStore>("settings");  // managed objects first
//       return settings_json(store->settings_snapshot());
//     });
//     table.add("settings_set", [](Call& call) -> Reply {
//       auto store = call.state<SettingsStore>("settings");
//       auto value = call.record<Settings>("value", read_settings);  // then arguments
//       return json::Value(settings_set(*store, std::move(value)));
//     });
//   }
//
// The mode (run on the event-loop thread or on the run time) comes from the
// fixed list below, never from the registering code.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.h"

namespace brova::commands {

enum class Mode { sync, async };

struct CommandSpec {
  std::string_view name;
  Mode mode;
};

inline constexpr std::size_t kCommandCount = 54;

// Every command the page may call, with its mode.
const std::array<CommandSpec, kCommandCount>& command_specs();

// The fixed mode of a known command name (exact bytes), or nothing.
std::optional<Mode> command_mode(std::string_view name);

// A command's body: reads what it takes from the call (managed objects first,
// then arguments, in the table's order) and answers with the result's JSON or
// one error string (a locale key as a rule).
using Handler = std::function<Reply(Call&)>;

class CommandTable {
 public:
  struct Entry {
    std::string_view name;  // points into command_specs()
    Mode mode;
    Handler handler;
  };

  // Registers the body of a known command. Throws std::logic_error for a name
  // outside the 54 or one registered twice: both are programming errors.
  void add(std::string_view name, Handler handler);

  // The entry of exactly this name (case matters, nothing trimmed), or null.
  const Entry* find(std::string_view name) const;

  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace brova::commands
