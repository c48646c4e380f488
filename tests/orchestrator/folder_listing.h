#pragma once
// The names in a folder, sorted: what a task left behind (files, and the
// folders it may have made; the test application's own folders are left out).
#include <algorithm>
#include <filesystem>
#include <vector>

namespace brova::testing {

inline std::vector<std::filesystem::path> file_names(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename();
    if (entry.is_directory() && (name == "cache" || name == "data" || name == "config")) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brova::testing
