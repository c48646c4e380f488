/*
 * Finds the user's videos folder from the desktop's settings, falling back to Videos under the
 * home directory.
 */
#include <glib.h>

#include "platform/folders.h"

namespace brova::platform {

Folder videos_dir() {
  if (const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS); videos && videos[0] == '/')
    return std::filesystem::path(videos).lexically_normal();
  auto home = home_dir();
  if (!home) return home;
  return *home / "Videos";
}

}  // namespace brova::platform
