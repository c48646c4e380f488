#pragma once
// The file:// URI of a local path, as the desktop expects it in links,
// clipboard data and D-Bus calls.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace brova::platform {

// Fails for a path that is not absolute; every byte that needs it is escaped.
Result<std::string> file_uri(const std::filesystem::path& file);

}  // namespace brova::platform
