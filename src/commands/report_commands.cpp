#include "commands/command_groups.h"
#include "report/journal.h"

namespace brova::commands {

void register_report_commands(CommandTable& table) {
  // Deletes the usage journal; false only when it could not be deleted or
  // the journal was never started.
  table.add("report_clear", [](Call&) -> Reply { return json::Value(report::report_clear()); });
}

}  // namespace brova::commands
