#pragma once
// How code that makes temporary files keeps the start-up clean-up's list:
// a path is added once the program has created it and dropped once the file
// is placed or removed. Either callable may be empty (no list kept).
#include <filesystem>
#include <functional>

namespace brova::files {

struct TempList {
  std::function<void(const std::filesystem::path&)> record;
  std::function<void(const std::filesystem::path&)> forget;

  void add(const std::filesystem::path& path) const {
    if (record) record(path);
  }
  void drop(const std::filesystem::path& path) const {
    if (forget) forget(path);
  }
};

}  // namespace brova::files
