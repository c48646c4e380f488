#pragma once
// The folder of a pending list a test names by its path, opened as the
// start-up opens the program's data folder (made when missing).
#include <fcntl.h>

#include <filesystem>

#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace brova::testing {

inline platform::OpenedFolder list_folder(const std::filesystem::path& list) {
  const auto folder = list.parent_path();
  std::filesystem::create_directories(folder);
  return {platform::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), folder};
}

}  // namespace brova::testing
