/*
 * Turns an Explorer action into an orchestrator task and runs it to its end on the calling thread.
 * Request, output path, preparation, registration and execution each need the result of the steps
 * before, and the first failure ends the run with its key. A finished run gives the final path
 * and, if the task's record warns of an exceeded size target, both byte counts.
 */
#include "actions/orchestrator_tasks.h"

#include "orchestrator/execute.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/prepare.h"
#include "queue/encoders.h"

namespace brova::actions {
namespace {

constexpr std::string_view kOverTargetWarning = "task.compress.warning.over_target";

Failed failed(const tasks::CommandError& error) { return Failed{tasks::command_error_key(error)}; }

class OrchestratorActionTasks final : public ActionTasks {
 public:
  void set_open_request(const AppHandle& app, std::filesystem::path path) override {
    app->state<orchestrator::Orchestrator>()->set_open_request(std::move(path));
  }

  ActionOutcome run_task(const AppHandle& app, const ActionTaskInput& input) override {
    auto tasks = app->state<orchestrator::Orchestrator>();
    auto request =
        orchestrator::request_from_action(action_name(input.kind), input.path.string(), input.info, input.presets,
                                          input.tier);
    if (!request) return failed(request.error());
    auto output = orchestrator::default_output_path(*request, orchestrator::Analyses{input.info}, "",
                                                    queue::known_tool_facts(app));
    if (!output) return failed(output.error());
    // Tied to the file the action looked at when it started.
    files::ShownStamps shown;
    // Without an identity the map stays empty, so no stamp is handed on.
    if (input.info.identity) shown.emplace(input.path.string(), *input.info.identity);
    auto prepared = orchestrator::prepare_task(app, std::move(*request), std::move(*output), false, std::move(shown));
    if (!prepared) return failed(prepared.error());
    auto id = tasks->register_task(*prepared);
    if (!id) return failed(id.error());
    // Waited for here rather than by the page's task runner: an action
    // writes no task event to the journal.
    auto final_path = orchestrator::execute_task(*prepared, *tasks, *id);
    // The task is registered by now, so the failure is marked as listed and watch_shell_job does
    // not send it to the page again; the earlier returns leave that flag false.
    if (!final_path) return Failed{final_path.error(), true};

    std::optional<OverTarget> over_target;
    // A missing record, or one without both byte counts, still gives a Done, just without the size
    // details.
    if (auto record = tasks->task_record(*id);
        record && record->warning == kOverTargetWarning && record->output_bytes && record->target_bytes)
      over_target = OverTarget{*record->output_bytes, *record->target_bytes};
    return Done{std::move(*final_path), over_target};
  }
};

}  // namespace

std::shared_ptr<ActionTasks> orchestrator_action_tasks() { return std::make_shared<OrchestratorActionTasks>(); }

std::string action_name(const ActionKind& kind) {
  if (std::holds_alternative<ExtractMp3>(kind)) return "extract-mp3";
  if (std::holds_alternative<ConvertMp4>(kind)) return "convert-mp4";
  if (std::holds_alternative<Trim>(kind)) return "trim";
  // Compress is the one alternative left: destination "10mb" gives "compress:10mb".
  return "compress:" + std::get<Compress>(kind).destination;
}

}  // namespace brova::actions
