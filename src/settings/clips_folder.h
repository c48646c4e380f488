#pragma once
// Where clips and voice memos are saved.
#include <filesystem>
#include <string_view>

namespace brova {

inline constexpr const char* kClipsFolderName = "Brova Clips";

// The `folder` setting when it is not empty, else "Brova Clips" in the
// user's Videos folder (in the program's data folder, or the system's
// temporary folder, when that cannot be resolved). Never fails; creates
// nothing.
std::filesystem::path clips_folder(std::string_view folder_setting);

}  // namespace brova
