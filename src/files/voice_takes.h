#pragma once
// Voice takes ("tomas" in the program's data folder) are kept for a week;
// start-up deletes older ones.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/app.h"

namespace brova::files {

inline constexpr const char* kTakesFolder = "tomas";
inline constexpr std::chrono::seconds kTakeLifetime{604'800};

// A take's file name: "toma " … ".wav", case included.
bool is_take_name(std::string_view name);

// Deletes the take files (is_take_name) directly in `folder` last modified more than kTakeLifetime
// before `now`; the number deleted. Failures are skipped.
std::size_t remove_old_takes(const std::filesystem::path& folder, std::filesystem::file_time_type now);

// Start-up step: remove_old_takes on the takes folder; nothing when the data
// folder cannot be resolved.
void clean_takes_at_start(const AppHandle& app);

}  // namespace brova::files
