/*
 * Finds the videos folder from GLib's user directories, else Videos under home, or nothing without
 * a home directory.
 */
#include "platform/videos_folder.h"

#include <glib.h>

#include "platform/folders.h"

namespace brova::platform {

std::optional<std::filesystem::path> videos_dir() {
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS); dir && g_path_is_absolute(dir))
    return std::filesystem::path(dir);
  if (auto home = home_dir()) return *home / "Videos";
  return std::nullopt;
}

}  // namespace brova::platform
