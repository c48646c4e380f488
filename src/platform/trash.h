#pragma once
// Moving a file to the desktop's trash (the freedesktop trash), from where
// the user can still restore it. Nothing is ever deleted for good here.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace brova::platform {

struct TrashError {
  bool in_use = false;  // the system says the file is busy; a later try may work
  std::string detail;
};

Status<TrashError> move_to_trash(const std::filesystem::path& path);

}  // namespace brova::platform
