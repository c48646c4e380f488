/*
 * Picks the clip folder by falling back from the setting to the videos folder, then to temporary
 * folders.
 */
#include "clips/clips_folder.h"

#include "platform/folders.h"
#include "platform/videos_folder.h"

namespace brova::clips {

std::filesystem::path clips_folder(std::string_view folder_setting) {
  if (!folder_setting.empty()) return std::filesystem::path(folder_setting);
  std::filesystem::path base;
  if (auto videos = platform::videos_dir()) {
    base = *videos;
  } else if (auto temp = platform::user_temp_dir()) {
    base = *temp;
  } else {
    // This overload reports failure through the code instead of throwing, leaving `base` empty.
    std::error_code ignored;
    base = std::filesystem::temp_directory_path(ignored);
  }
  return base / kDefaultClipsFolderName;
}

}  // namespace brova::clips
