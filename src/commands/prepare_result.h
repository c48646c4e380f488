#pragma once
// The task_prepare answer: {"output": path, "recodes_video": flag,
// "lowers_picture_depth": flag}, fields in this order.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace brova::commands {

// The answer as JSON text, or "path contains invalid UTF-8 characters" when
// the path is not valid UTF-8.
Result<std::string> prepare_result_json(const std::filesystem::path& output, bool recodes_video,
                                        bool lowers_picture_depth);

}  // namespace brova::commands
