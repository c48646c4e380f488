#pragma once
// The user's Videos folder as the desktop names it (XDG user dirs), else
// ~/Videos; none when neither can be found.
#include <filesystem>
#include <optional>

namespace brova::platform {

std::optional<std::filesystem::path> videos_dir();

}  // namespace brova::platform
