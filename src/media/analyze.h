#pragma once
// Analysis of one file: file-system checks, then one ffprobe run with JSON
// output turned into a MediaInfo, or the reason the file cannot be used.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/app.h"
#include "core/result.h"
#include "media/analysis_error.h"
#include "media/media_info.h"

namespace brova::media {

inline constexpr std::chrono::seconds kAnalysisLimit{60};

// Blocks the calling task until ffprobe has ended (at most the limit). Keeps
// nothing: every call analyses again.
Result<MediaInfo, AnalysisError> analyze_media(const AppHandle& app, const std::string& path,
                                               std::chrono::nanoseconds limit = kAnalysisLimit);

// The ffprobe arguments for a file; "-f wav" when its head bytes say WAV.
std::vector<std::string> probe_args(const std::string& path, std::span<const std::uint8_t> head);

// Why ffprobe failed, from its error text, the file's head bytes and its exit code.
AnalysisError classify_probe_error(std::string_view error_text, std::span<const std::uint8_t> head,
                                   std::optional<int> exit_code);

}  // namespace brova::media
