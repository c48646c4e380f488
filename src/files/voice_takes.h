#pragma once
// Voice takes ("toma <time>.wav" in the folder "tomas" of the program's data
// folder) are working files kept for a week; start-up deletes older ones.
#include <chrono>
#include <cstddef>
#include <filesystem>

#include "core/app.h"
#include "core/result.h"

namespace brova::files {

inline constexpr const char* kTakesFolder = "tomas";
inline constexpr std::chrono::seconds kTakeLifetime{604'800};

// The takes folder (not created here); fails when the data folder cannot be
// resolved.
Result<std::filesystem::path> takes_folder();

// Whether `path` names a take right inside `folder`: a file name that begins
// with "toma " and ends with ".wav", letter case exact.
bool is_take_file(const std::filesystem::path& folder, const std::filesystem::path& path);

// Deletes the takes in `folder` last modified more than kTakeLifetime before
// `now` (never one dated after `now`, never another file); the number
// deleted. Failures are skipped.
std::size_t remove_old_takes(const std::filesystem::path& folder, std::filesystem::file_time_type now);

// Start-up step: remove_old_takes on the takes folder; nothing when the data
// folder cannot be resolved.
void clean_takes_at_start(const AppHandle& app);

}  // namespace brova::files
