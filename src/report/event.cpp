/*
 * Supplies the journal's timestamps from the system clock and its rounding of durations.
 */
#include "report/event.h"

#include <chrono>
#include <cmath>

namespace brova::report {

std::uint64_t journal_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Cast directly, a negative count would wrap to a huge timestamp.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// 1.25 becomes 12.5, then 13, then 1.3.
double round_tenths(double seconds) { return std::round(seconds * 10) / 10; }
double round_hundredths(double seconds) { return std::round(seconds * 100) / 100; }

}  // namespace brova::report
