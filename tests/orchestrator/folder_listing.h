#pragma once
// The names of the plain files in a folder, sorted: what a task left behind.
#include <algorithm>
#include <filesystem>
#include <vector>

namespace brova::testing {

inline std::vector<std::filesystem::path> file_names(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brova::testing
