/*
 * Picks environment values for software rendering and applies them to this process. Two rules look
 * at the current value and the machine and return nothing to leave a variable alone; what they do
 * return is set and also withheld from launched programs.
 */
#include "desktop/raster_threads.h"

#include <glib.h>

#include <algorithm>
#include <thread>

#include "platform/opener.h"

namespace brova::desktop {

std::optional<std::string> software_raster_threads(const char* current, unsigned cpus) {
  if (current && *current) return std::nullopt;
  // The CPU count can be reported as 0, and 1 halves to 0, hence the floor of one thread; 8 CPUs
  // give 4.
  return std::to_string(std::max(1u, cpus / 2));
}

std::optional<std::string> software_cpu_painting(const char* current, const std::filesystem::path& devices) {
  if (current) return std::nullopt;
  std::error_code ec;
  // With the error code a missing "dri" directory does not throw; it ends the loop and counts as
  // no device.
  for (std::filesystem::directory_iterator it(devices / "dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return std::nullopt;
  return "1";
}

namespace {

// The values suit this program's window; a player or file manager it opens
// gets the system's own.
void set_for_this_program(const char* name, const std::optional<std::string>& value) {
  if (!value) return;
  g_setenv(name, value->c_str(), TRUE);
  platform::keep_from_launched_programs(name);
}

}  // namespace

void limit_software_raster_threads() {
  set_for_this_program(kRasterThreadsEnv,
                       software_raster_threads(g_getenv(kRasterThreadsEnv), std::thread::hardware_concurrency()));
  set_for_this_program(kCpuPaintingEnv, software_cpu_painting(g_getenv(kCpuPaintingEnv), "/dev"));
}

}  // namespace brova::desktop
