#pragma once
// Task preparation: the analyses of a request's inputs, the key frames of a
// trimmed picture, smart-cut plans and the encoders to try, gathered once.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "files/file_stamp.h"
#include "media/analysis_error.h"
#include "media/media_info.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/prepared_task.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::orchestrator {

inline constexpr std::chrono::seconds kPrepareProbeLimit{30};

// `shown`: the file the page was shown at `path`, when known; another one
// there is refused before any tool runs.
Result<media::MediaInfo, media::AnalysisError> analyze_input(const AppHandle& app, const std::filesystem::path& path,
                                                             const std::optional<files::FileStamp>& shown = std::nullopt);
// Every input in request order; the first failure ends it. Input paths that
// are not absolute, and inputs that are not the files the page was shown
// at their names (`shown`), are refused before any tool runs.
Result<std::vector<media::MediaInfo>, tasks::CommandError> analyze_inputs(const AppHandle& app,
                                                                          const tasks::TaskRequest& request,
                                                                          const files::ShownStamps& shown = {});

// The requested output must be an absolute path without "." or ".." parts,
// and a media file name that the drive of its folder can hold.
Status<tasks::CommandError> check_output_path(const std::filesystem::path& output);

// `shown`: the stamps the page was shown its inputs with (by path); an input
// that is no longer that file is "task.error.input_changed" before any tool
// reads it.
Result<PreparedTask, tasks::CommandError> prepare_task(const AppHandle& app, tasks::TaskRequest request,
                                                       std::filesystem::path output, bool overwrite,
                                                       files::ShownStamps shown = {});

// What task_prepare answers: the output a task would write (`chosen`, else
// the name proposed with `suffix`) and what it does to the picture there,
// found as task_start finds them, or the key task_start would refuse the
// task with.
struct PreparedOutput {
  std::filesystem::path output;
  bool recodes_video = false;
  bool lowers_picture_depth = false;  // a 10-bit picture written in 8 bits
};
Result<PreparedOutput, tasks::CommandError> prepare_output(const AppHandle& app, tasks::TaskRequest request,
                                                           const std::string& suffix,
                                                           std::optional<std::filesystem::path> chosen,
                                                           const files::ShownStamps& shown = {});

}  // namespace brova::orchestrator
