#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brova::desktop {

/// The environment variable that sets how many threads Mesa's software
/// rasterizer (llvmpipe) starts for each GL context.
inline constexpr const char* kRasterThreadsEnv = "LP_NUM_THREADS";

/// Without a graphics device the window's GL runs on llvmpipe, which by
/// default starts a thread per CPU and wakes all of them at every frame: the
/// page's own thread then waits for a CPU while it lays out and paints a drag
/// step. Half the CPUs leave it room and composite no slower here. The value
/// to set, or nothing when the user has set one (an empty value counts as
/// none). It only matters to llvmpipe; other drivers never read it.
std::optional<std::string> software_raster_threads(const char* current, unsigned cpus);

/// The environment variable that makes the web view paint its pages with the
/// CPU instead of through GL.
inline constexpr const char* kCpuPaintingEnv = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

/// Without a render node (no graphics device under `devices`, usually /dev)
/// GL is Mesa's software rasterizer, and the web view's GL painting threads
/// beside its compositor crash its web process there now and then under
/// load; painting with the CPU leaves GL to the compositor alone and is no
/// slower without a device. "1" then, or nothing when there is a device or
/// the user has set the variable (even empty).
std::optional<std::string> software_cpu_painting(const char* current, const std::filesystem::path& devices);

/// Sets both values in this process's environment, which the web processes
/// inherit, and keeps them from the programs that files and links are opened
/// with; call it before the first window.
void limit_software_raster_threads();

}  // namespace brova::desktop
