/*
 * Takes the first folder that resolves, from the setting down to /tmp; the setting is used as it
 * stands, while the fallbacks get kClipsFolderName added.
 */
#include "settings/clips_folder.h"

#include <system_error>

#include "platform/folders.h"

namespace brova {

std::filesystem::path clips_folder(std::string_view folder_setting) {
  if (!folder_setting.empty()) return std::filesystem::path(folder_setting);
  for (auto base : {platform::videos_dir, platform::data_dir})
    if (auto folder = base()) return *folder / kClipsFolderName;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path("/tmp") : temp) / kClipsFolderName;
}

}  // namespace brova
