#include "desktop/raster_threads.h"

#include <glib.h>

#include <algorithm>
#include <thread>

namespace brova::desktop {

std::optional<std::string> software_raster_threads(const char* current, unsigned cpus) {
  if (current && *current) return std::nullopt;
  return std::to_string(std::max(1u, cpus / 2));
}

void limit_software_raster_threads() {
  if (auto threads = software_raster_threads(g_getenv(kRasterThreadsEnv), std::thread::hardware_concurrency()))
    g_setenv(kRasterThreadsEnv, threads->c_str(), TRUE);
}

}  // namespace brova::desktop
