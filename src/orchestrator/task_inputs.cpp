/*
 * Opens a request's inputs once and answers later questions from those held files. The vector
 * keeps request_inputs order, which reading_request relies on to hand each descriptor path back to
 * its own input. The handles must stay alive while a tool reads through those paths.
 */
#include "orchestrator/task_inputs.h"

#include <algorithm>

#include "files/tool_input.h"
#include "files/voice_takes.h"
#include "orchestrator/output_naming.h"

namespace brova::orchestrator {

Result<OpenedInputs> open_request_inputs(const tasks::TaskRequest& request) {
  OpenedInputs opened;
  for (const auto& input : request_inputs(request)) {
    auto file = files::OpenedInput::open(input);
    if (!file) return err(file.error());
    opened.push_back(std::make_shared<const files::OpenedInput>(std::move(*file)));
  }
  return opened;
}

bool inputs_unchanged(const OpenedInputs& inputs) {
  return std::all_of(inputs.begin(), inputs.end(), [](const auto& input) {
    return input->still_named() && input->as_opened();
  });
}

bool inputs_as_shown(const OpenedInputs& inputs, const files::ShownStamps& shown) {
  return std::all_of(inputs.begin(), inputs.end(), [&](const auto& input) {
    // The stamp is taken from the descriptor and the name only finds the shown entry, so a file
    // put at that name after opening is not the one compared. An unreadable stamp counts as not
    // shown.
    const auto now = files::stamp_of_fd(input->fd());
    return now && files::is_shown_file(shown, input->name().native(), *now);
  });
}

tasks::TaskRequest reading_request(const tasks::TaskRequest& request, const OpenedInputs& inputs) {
  std::vector<std::string> paths;
  for (const auto& input : inputs) paths.push_back(files::ToolInput::of(*input).arg());
  return with_request_inputs(request, paths);
}

std::vector<std::filesystem::path> mode_sources(const OpenedInputs& inputs) {
  // A voice take is the program's own working file, private to the user
  // whatever the mix made of it is meant for.
  const auto takes = files::takes_folder();
  std::vector<std::filesystem::path> paths;
  for (const auto& input : inputs) {
    // Without a takes folder no input is skipped; takes alone give an empty list.
    if (takes && files::is_take_file(*takes, input->name())) continue;
    paths.push_back(input->read_path());
  }
  return paths;
}

}  // namespace brova::orchestrator
