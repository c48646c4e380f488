#pragma once
// The folder clips are saved in.
#include <filesystem>
#include <string_view>

namespace brova::clips {

inline constexpr std::string_view kDefaultClipsFolderName = "Brova Clips";

// The `folder` setting as a path when it is set; otherwise the user's Videos
// folder (the temporary folder when there is none) plus "Brova Clips". Never
// fails and creates nothing.
std::filesystem::path clips_folder(std::string_view folder_setting);

}  // namespace brova::clips
