#pragma once
// Still frames for the page: one JPEG taken by ffmpeg at a time position,
// returned as a data URL so the page needs no file access.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "files/tool_input.h"
#include "media/file_checks.h"
#include "media/media_info.h"
#include "tasks/task_error.h"

namespace brova::orchestrator {

// Both the exact frame at the time asked. thumbnail: box chosen by the caller; preview: a 640 box.
enum class PreviewMode { thumbnail, preview };

inline constexpr std::chrono::seconds kPreviewLimit{10};

Result<std::vector<std::string>, tasks::CommandError> preview_args(const files::ToolInput& input,
                                                                   const media::MediaInfo& info, double t,
                                                                   PreviewMode mode, std::uint32_t side);

// "data:image/jpeg;base64,…" of the file, read through its descriptor.
Result<std::string, tasks::CommandError> preview_image(const AppHandle& app, const media::MediaFile& file,
                                                       const media::MediaInfo& info, double t, PreviewMode mode,
                                                       std::uint32_t side,
                                                       std::chrono::nanoseconds limit = kPreviewLimit);

std::string encode_base64(std::string_view bytes);

}  // namespace brova::orchestrator
