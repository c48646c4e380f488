// compress_plan and trim_fit: what a compress to a size would give, and how
// much of a file fits a size, from a fresh analysis of the file.
#include <optional>
#include <string>

#include "commands/planning_commands.h"
#include "commands/shown_files.h"
#include "orchestrator/prepare.h"
#include "settings/settings_store.h"
#include "tasks/compress_results.h"

namespace brova::commands {
namespace {

Reply failure(tasks::CommandError error) { return err(tasks::task_error_to_ipc(std::move(error))); }

}  // namespace

void register_compress_planning_commands(CommandTable& table) {
  table.add("compress_plan", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    auto target = call.arg<std::uint64_t>("targetBytes");
    auto keep_seconds = call.arg<std::optional<double>>("keepSeconds");
    auto info = orchestrator::analyze_input(call.app(), path, shown_identity(call));
    if (!info) return failure(tasks::CommandError(info.error()));
    // Only the answer plans for the kept length; the size check still
    // compares the target with the whole file.
    if (keep_seconds && *keep_seconds > 0) info->duration_s = *keep_seconds;
    auto result = tasks::compress_plan_result(*info, target);
    if (!result) return failure(std::move(result.error()));
    return tasks::compress_plan_result_json(*result);
  });
  table.add("trim_fit", [](Call& call) -> Reply {
    auto store = call.state<SettingsStore>("settings");
    auto path = call.arg<std::string>("path");
    auto target = call.arg<std::optional<std::uint64_t>>("targetBytes");
    const DiscordTier tier = store->settings_snapshot().discord_tier;
    auto info = orchestrator::analyze_input(call.app(), path, shown_identity(call));
    if (!info) return failure(tasks::CommandError(info.error()));
    auto fit = tasks::trim_fit_result(*info, tier, target);
    if (!fit) return failure(std::move(fit.error()));
    return tasks::trim_fit_json(*fit);
  });
}

}  // namespace brova::commands
