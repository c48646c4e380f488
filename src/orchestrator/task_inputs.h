#pragma once
// The user's files a task reads, each opened once when the task is
// prepared: the tools read those very files through their descriptors, the
// output's mode comes from them, and a name that comes to lead to another
// file, or a file rewritten, while the task runs fails the task.
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "files/file_stamp.h"
#include "files/held_file.h"
#include "tasks/request.h"

namespace brova::orchestrator {

using OpenedInputs = std::vector<std::shared_ptr<const files::OpenedInput>>;

// Every input of the request (request_inputs order); the first that cannot
// be opened ends it with its text.
Result<OpenedInputs> open_request_inputs(const tasks::TaskRequest& request);

// Whether every input's name still leads to the file opened, and that file
// still holds what it held when opened.
bool inputs_unchanged(const OpenedInputs& inputs);

// Whether every input opened is the file the page was shown at its name.
bool inputs_as_shown(const OpenedInputs& inputs, const files::ShownStamps& shown);

// The request reading each input through its descriptor, as a tool input
// names it: the task builders hand the tools these names.
tasks::TaskRequest reading_request(const tasks::TaskRequest& request, const OpenedInputs& inputs);

// The paths the output's mode is taken from: the open inputs themselves.
std::vector<std::filesystem::path> mode_sources(const OpenedInputs& inputs);

}  // namespace brova::orchestrator
