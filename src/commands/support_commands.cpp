// The support report: its text, a saved copy, its identifier and the mail
// hand-off.
#include "commands/command_groups.h"
#include "settings/settings_store.h"
#include "support_report/mail_link.h"
#include "support_report/report_file.h"
#include "support_report/report_id.h"
#include "support_report/report_text.h"

namespace brova::commands {

void register_support_commands(CommandTable& table) {
  // There is no failure branch: whatever text system_report builds is the answer.
  table.add("report_text", [](Call& call) -> Reply {
    call.state<SettingsStore>("settings");
    return json::Value(support_report::system_report(call.app()));
  });

  table.add("report_save", [](Call& call) -> Reply {
    call.state<SettingsStore>("settings");
    auto path = call.arg<std::string>("path");
    auto saved = support_report::report_save(call.app(), path);
    // The error goes to the page exactly as report_save gave it, with no mapping to another key.
    if (!saved) return err(saved.error());
    // Success has nothing to report, so the page gets null.
    return json::Value(nullptr);
  });

  // Never fails: the page shows the identifier every later report carries.
  table.add("report_new_id", [](Call& call) -> Reply {
    // report_new_id receives the store itself rather than a snapshot of the settings.
    auto store = call.state<SettingsStore>("settings");
    return json::Value(support_report::report_new_id(*store));
  });

  // Answers with a constant, so it needs neither arguments nor state.
  table.add("report_email", [](Call&) -> Reply { return json::Value(std::string(support_report::kSupportEmail)); });

  table.add("report_mail", [](Call& call) -> Reply {
    auto subject = call.arg<std::string>("subject");
    auto body = call.arg<std::string>("body");
    // Both texts are read before this call, so a bad argument is refused before the mail hand-off
    // is tried.
    auto opened = support_report::report_mail(subject, body);
    if (!opened) return err(opened.error());
    return json::Value(nullptr);
  });
}

}  // namespace brova::commands
