/*
 * Serves the task commands: prepare, start, retry, cancel and list tasks, open or reveal an
 * output, and make still images. task_start and task_retry meet in start(), which prepares the
 * request, passes the result to the orchestrator and answers with the task id. task_open and
 * task_reveal share open_output, and the two image commands share still_image. A CommandError
 * leaves through failure() in its IPC form, whereas path and JSON errors are passed on as they
 * are.
 */
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "commands/command_groups.h"
#include "commands/prepare_result.h"
#include "commands/shown_files.h"
#include "json/parse.h"
#include "orchestrator/execute.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/prepare.h"
#include "orchestrator/preview.h"
#include "platform/opener.h"
#include "queue/encoders.h"
#include "playback/playback.h"
#include "tasks/kept_segments.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::commands {
namespace {

using orchestrator::Orchestrator;
using tasks::CommandError;

Reply failure(CommandError error) { return err(tasks::task_error_to_ipc(std::move(error))); }

tasks::TaskRequest request_arg(Call& call) {
  return call.record<tasks::TaskRequest>("request", tasks::read_task_request);
}

Reply started(Result<std::uint64_t, CommandError> id) {
  if (!id) return failure(std::move(id.error()));
  return json::Value(*id);
}

// Preparing comes first, and its result is what start_task takes, so a request that cannot be
// prepared never reaches the orchestrator.
Reply start(Call& call, tasks::TaskRequest request, std::filesystem::path output, bool overwrite,
            files::ShownStamps shown) {
  auto prepared =
      orchestrator::prepare_task(call.app(), std::move(request), std::move(output), overwrite, std::move(shown));
  if (!prepared) return failure(std::move(prepared.error()));
  return started(orchestrator::start_task(call.app(), std::move(*prepared)));
}

// task_open / task_reveal: only a finished task's output, handed to the
// desktop as one argument.
template <class Open>
Reply open_output(Call& call, Open open) {
  auto tasks = call.state<Orchestrator>("orchestrator");
  auto id = call.arg<std::uint64_t>("id");
  // Gives nothing unless the task has an output to hand over, and then open is not called at all.
  auto output = tasks->finished_output(id);
  if (!output) return failure(tasks::open_failed_error(fmt::format("la tarea {} no ha terminado", id)));
  if (auto opened = open(*output); !opened) {
    auto& why = opened.error();
    // A missing program and a missing file manager keep kinds of their own, so the page can tell
    // them apart; other failures become the general open error. The detail text is kept in each
    // case.
    if (why.kind == platform::OpenError::Kind::no_program)
      return failure(CommandError(tasks::CommandErrorKind::no_program, std::move(why.detail)));
    if (why.kind == platform::OpenError::Kind::no_file_manager)
      return failure(CommandError(tasks::CommandErrorKind::no_file_manager, std::move(why.detail)));
    return failure(tasks::open_failed_error(std::move(why.detail)));
  }
  return json::Value();
}

Reply still_image(Call& call, orchestrator::PreviewMode mode) {
  auto path = call.arg<std::string>("path");
  auto t = call.arg<double>("t");
  std::uint32_t side = 0;
  // Only a thumbnail call has to send side. A preview call is not asked for it, and preview_image
  // then receives 0.
  if (mode == orchestrator::PreviewMode::thumbnail) side = call.arg<std::uint32_t>("side");
  auto analysed = playback::cached_analysis(call.app(), path, shown_identity(call));
  if (!analysed) return failure(CommandError(analysed.error()));
  // The file and the info come from the same analysis, so the picture is taken from the file that
  // the info describes.
  auto url = orchestrator::preview_image(call.app(), *analysed->file, analysed->info, t, mode, side);
  if (!url) return failure(std::move(url.error()));
  return json::Value(std::move(*url));
}

}  // namespace

void register_task_commands(CommandTable& table) {
  // The name the task would write (the proposed one, or `output` when the
  // page chose one) and whether the task will re-encode the picture there.
  table.add("task_prepare", [](Call& call) -> Reply {
    auto request = request_arg(call);
    auto suffix = call.arg<std::string>("suffix");
    auto chosen = call.arg<std::optional<std::string>>("output");
    auto shown = shown_identities(call);
    // The suffix becomes part of a file name, so it may not hold a slash or two dots in a row. For
    // example, "/x" and "a..b" are refused, while "-small" and ".v2" pass this test.
    if (suffix.find('/') != std::string::npos || suffix.find("..") != std::string::npos) {
      return failure(tasks::generic_error("sufijo no válido"));
    }
    std::optional<std::filesystem::path> output;
    // Only a missing argument leaves output unset; an empty text still counts as a chosen path.
    if (chosen) output = *chosen;
    auto prepared = orchestrator::prepare_output(call.app(), std::move(request), suffix, std::move(output), shown);
    if (!prepared) return failure(std::move(prepared.error()));
    auto text =
        prepare_result_json(prepared->output.string(), prepared->recodes_video, prepared->lowers_picture_depth);
    // The one failure here is a path that is not valid UTF-8. It is already a plain text error, so
    // it skips failure().
    if (!text) return err(text.error());
    // The text is parsed back because a Reply carries a JSON value; sent as a string, it would
    // reach the page quoted.
    auto value = json::parse(*text);
    if (!value) return err(value.error());
    return std::move(*value);
  });
  table.add("task_start", [](Call& call) -> Reply {
    auto request = request_arg(call);
    auto output = call.arg<std::string>("output");
    auto overwrite = call.arg<bool>("overwrite");
    return start(call, std::move(request), output, overwrite, shown_identities(call));
  });
  table.add("task_retry", [](Call& call) -> Reply {
    auto tasks = call.state<Orchestrator>("orchestrator");
    auto id = call.arg<std::uint64_t>("id");
    // A retry takes only the id from the page. The request, output, overwrite flag and file stamps
    // come from the task's own record, so it is prepared again against the files the first run was
    // given.
    auto source = tasks->retry_source(id);
    if (!source) return failure(CommandError(tasks::CommandErrorKind::not_retryable));
    return start(call, std::move(source->request), std::move(source->output), source->overwrite,
                 std::move(source->shown));
  });
  table.add("task_cancel", [](Call& call) -> Reply {
    auto tasks = call.state<Orchestrator>("orchestrator");
    auto id = call.arg<std::uint64_t>("id");
    return json::Value(tasks->cancel_task(id));
  });
  table.add("tasks_list", [](Call& call) -> Reply {
    auto tasks = call.state<Orchestrator>("orchestrator");
    json::Value list = json::Value::array({});
    // The list keeps the order of list_tasks, and with no tasks the answer is an empty array.
    for (const auto& record : tasks->list_tasks()) list.push(orchestrator::task_record_json(record));
    return list;
  });
  table.add("task_open", [](Call& call) -> Reply {
    return open_output(call, [](const std::filesystem::path& p) { return platform::open_with_default(p); });
  });
  table.add("task_reveal", [](Call& call) -> Reply {
    return open_output(call, [](const std::filesystem::path& p) { return platform::reveal_in_file_manager(p); });
  });
  table.add("take_open_request", [](Call& call) -> Reply {
    auto tasks = call.state<Orchestrator>("orchestrator");
    auto path = tasks->take_open_request();
    // No waiting path is a normal case and answers with a default value, not an error.
    if (!path) return json::Value();
    return path_json(path->string());
  });
  table.add("thumbnail", [](Call& call) -> Reply { return still_image(call, orchestrator::PreviewMode::thumbnail); });
  table.add("preview_frame", [](Call& call) -> Reply { return still_image(call, orchestrator::PreviewMode::preview); });
}

}  // namespace brova::commands
