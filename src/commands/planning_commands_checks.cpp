// join_check and convert_check: before a join or a convert starts, the
// reasons it cannot be done by stream copy, from a fresh analysis of each
// file as it is on disk now.
#include <string>
#include <vector>

#include "commands/planning_commands.h"
#include "commands/shown_files.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/prepare.h"
#include "tasks/join_jobs.h"
#include "tasks/task_error.h"

namespace brova::commands {
namespace {

Reply failure(tasks::CommandError error) { return err(tasks::task_error_to_ipc(std::move(error))); }

}  // namespace

void register_check_commands(CommandTable& table) {
  table.add("join_check", [](Call& call) -> Reply {
    auto paths = call.arg<std::vector<std::string>>("paths");
    const auto shown = shown_identities(call);
    std::vector<media::MediaInfo> analyses;
    // One after another: the first file that cannot be analysed ends the check.
    for (const auto& path : paths) {
      auto info = orchestrator::analyze_input(call.app(), path, files::shown_stamp(shown, path));
      if (!info) return failure(tasks::CommandError(info.error()));
      analyses.push_back(std::move(*info));
    }
    auto issues = tasks::list_join_issues(analyses);
    if (!issues) return failure(std::move(issues.error()));
    return tasks::join_issues_json(*issues);
  });
  table.add("convert_check", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    auto info = orchestrator::analyze_input(call.app(), path, shown_identity(call));
    if (!info) return failure(tasks::CommandError(info.error()));
    auto keys = orchestrator::convert_blockers(*info);
    if (!keys) return failure(std::move(keys.error()));
    json::Value list = json::Value::array({});
    for (auto& key : *keys) list.push(json::Value(std::move(key)));
    return list;
  });
}

}  // namespace brova::commands
