#include "desktop/raster_threads.h"

#include <glib.h>

#include <algorithm>
#include <thread>

#include "platform/opener.h"

namespace brova::desktop {

std::optional<std::string> software_raster_threads(const char* current, unsigned cpus) {
  if (current && *current) return std::nullopt;
  return std::to_string(std::max(1u, cpus / 2));
}

void limit_software_raster_threads() {
  auto threads = software_raster_threads(g_getenv(kRasterThreadsEnv), std::thread::hardware_concurrency());
  if (!threads) return;
  g_setenv(kRasterThreadsEnv, threads->c_str(), TRUE);
  // The count suits this program's window; a player or file manager it
  // opens gets the system's own.
  platform::keep_from_launched_programs(kRasterThreadsEnv);
}

}  // namespace brova::desktop
