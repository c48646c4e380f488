#pragma once
// Opening a file in the page (it becomes the open file) and peeking at one
// (only viewed, nothing remembered).
#include <string>

#include "core/app.h"
#include "core/result.h"
#include "media/analysis_error.h"
#include "playback/task_pages.h"

namespace brova::playback {

Result<MediaOpenResult, media::AnalysisError> media_open(const AppHandle& app, const std::string& path);
Result<MediaOpenResult, media::AnalysisError> media_peek(const AppHandle& app, const std::string& path);

}  // namespace brova::playback
