/*
 * Each function tests ascending upper bounds and returns the text of the first one the value
 * meets, so the order of the tests supplies the lower bounds.
 */
#include "report/classes.h"

#include <algorithm>

namespace brova::report {

// Units are decimal and a bound belongs to the class above it: exactly 25,000,000 bytes give
// "25-50 MB".
std::string size_class(std::uint64_t bytes) {
  if (bytes < 10'000'000) return "<10 MB";
  if (bytes < 25'000'000) return "10-25 MB";
  if (bytes < 50'000'000) return "25-50 MB";
  if (bytes < 100'000'000) return "50-100 MB";
  if (bytes < 250'000'000) return "100-250 MB";
  if (bytes < 500'000'000) return "250-500 MB";
  if (bytes < 1'000'000'000) return "0,5-1 GB";
  if (bytes < 4'000'000'000) return "1-4 GB";
  return ">4 GB";
}

// Here a bound belongs to the class below it: 1920x800 has m = 800 and gives "720p".
std::string resolution_class(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t m = std::min(width, height);
  if (m <= 400) return "<480p";
  if (m <= 600) return "480p";
  if (m <= 800) return "720p";
  if (m <= 1200) return "1080p";
  if (m <= 1600) return "1440p";
  if (m <= 2400) return "4K";
  if (m <= 3600) return "5K-6K";
  return "8K+";
}

// Comparisons are false for NaN, so it falls through to the last row.
std::string fps_class(double fps) {
  if (fps < 27) return "<27";
  if (fps < 35) return "30";
  if (fps < 55) return "50";
  if (fps < 75) return "60";
  if (fps < 130) return "120";
  return ">130";
}

// 60 seconds give "1-5 min"; NaN fails every test and ends as ">1 h".
std::string duration_class(double seconds) {
  if (seconds < 15) return "<15 s";
  if (seconds < 60) return "15-60 s";
  if (seconds < 300) return "1-5 min";
  if (seconds < 900) return "5-15 min";
  if (seconds < 3600) return "15-60 min";
  return ">1 h";
}

}  // namespace brova::report
