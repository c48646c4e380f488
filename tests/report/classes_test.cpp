/*
 * Checks the functions that sort byte counts, frame dimensions, frame rates and durations into
 * coarse text classes, plus two rounding helpers. The tables place inputs on and around class
 * boundaries, so a shifted limit or a changed comparison fails here.
 */
#include "report/classes.h"
#include "report/event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brova::report {
namespace {

TEST(ClassTables, SizeBounds) {
  // Units are decimal, and a lower bound belongs to its own class: 9'999'999 bytes is still "<10
  // MB", 10'000'000 is "10-25 MB".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "<10 MB"},           {9'999'999, "<10 MB"},       {10'000'000, "10-25 MB"},
      {24'999'999, "10-25 MB"}, {25'000'000, "25-50 MB"},     {50'000'000, "50-100 MB"},
      {100'000'000, "100-250 MB"}, {250'000'000, "250-500 MB"}, {500'000'000, "0,5-1 GB"},
      {999'999'999, "0,5-1 GB"}, {1'000'000'000, "1-4 GB"},   {3'999'999'999, "1-4 GB"},
      {4'000'000'000, ">4 GB"}, {std::numeric_limits<std::uint64_t>::max(), ">4 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_class(bytes), text) << bytes;
}

TEST(ClassTables, ResolutionBySmallerSide) {
  struct Case {
    std::uint32_t width, height;
    const char* text;
  };
  // Orientation doesn't matter. A smaller side of 400 is the last "<480p" and 401 is already
  // "480p"; a zero side counts as the smaller one.
  const Case cases[] = {{1920, 1080, "1080p"}, {1080, 1920, "1080p"}, {640, 480, "480p"}, {400, 400, "<480p"},
                        {401, 401, "480p"},    {1280, 720, "720p"},   {2560, 1440, "1440p"}, {3840, 2160, "4K"},
                        {5120, 2880, "5K-6K"}, {7680, 4320, "8K+"},   {0, 1080, "<480p"},   {1920, 0, "<480p"}};
  for (const auto& c : cases) EXPECT_EQ(resolution_class(c.width, c.height), c.text) << c.width << "x" << c.height;
}

TEST(ClassTables, FrameRateAndDurationCompareStrictly) {
  // NaN compares false against every bound, so it must fall through to the last class.
  const std::pair<double, const char*> fps[] = {
      {23.976, "<27"}, {25, "<27"}, {27, "30"},   {29.97, "30"},  {50, "50"},
      {59.94, "60"},   {120, "120"}, {130, ">130"}, {144, ">130"}, {std::nan(""), ">130"}};
  for (const auto& [value, text] : fps) EXPECT_EQ(fps_class(value), text) << value;
  const std::pair<double, const char*> durations[] = {
      {14.9, "<15 s"},      {15, "15-60 s"},     {60, "1-5 min"},      {299.99, "1-5 min"},
      {300, "5-15 min"},    {900, "15-60 min"},  {3600, ">1 h"},       {std::nan(""), ">1 h"}};
  for (const auto& [value, text] : durations) EXPECT_EQ(duration_class(value), text) << value;
}

TEST(EventHelpers, RoundingIsHalfAwayFromZero) {
  EXPECT_EQ(round_tenths(1.25), 1.3);
  EXPECT_EQ(round_tenths(1.24), 1.2);
  EXPECT_EQ(round_tenths(0.05), 0.1);
  EXPECT_EQ(round_hundredths(2.125), 2.13);
  // Rounding by floor(x * 100 + 0.5) would give -2.12 here.
  EXPECT_EQ(round_hundredths(-2.125), -2.13);
}

}  // namespace
}  // namespace brova::report
