#pragma once
// Task preparation: the analyses of a request's inputs, the key frames of a
// trimmed picture, smart-cut plans and the encoders to try, gathered once.
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "media/analysis_error.h"
#include "media/media_info.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/prepared_task.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::orchestrator {

inline constexpr std::chrono::seconds kPrepareProbeLimit{30};

Result<media::MediaInfo, media::AnalysisError> analyze_input(const AppHandle& app, const std::filesystem::path& path);
// Every input in request order; the first failure ends it. Input paths that
// are not absolute are refused before any tool runs.
Result<std::vector<media::MediaInfo>, tasks::CommandError> analyze_inputs(const AppHandle& app,
                                                                          const tasks::TaskRequest& request);

// The requested output must be an absolute path without "." or ".." parts,
// and a media file name that the drive of its folder can hold.
Status<tasks::CommandError> check_output_path(const std::filesystem::path& output);

// The task as it will run into `output`: its key frames and smart-cut plans,
// without the encoders to try. The request's kept pieces are put in order.
PreparedTask plan_task(const AppHandle& app, tasks::TaskRequest request, std::vector<media::MediaInfo> analyses,
                       std::filesystem::path output, bool overwrite);

Result<PreparedTask, tasks::CommandError> prepare_task(const AppHandle& app, tasks::TaskRequest request,
                                                       std::filesystem::path output, bool overwrite);


}  // namespace brova::orchestrator
