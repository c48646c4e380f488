#include "desktop/raster_threads.h"

#include <gtest/gtest.h>

namespace brova::desktop {
namespace {

TEST(SoftwareRasterThreads, HalfTheCpusUnlessTheUserChose) {
  struct Case {
    const char* current;
    unsigned cpus;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, 8, "4"},
      {nullptr, 5, "2"},
      {"", 8, "4"},
      // One CPU, or a count the system could not tell (0): still one thread.
      {nullptr, 1, "1"},
      {nullptr, 0, "1"},
      // The user's own setting stands, whatever it is.
      {"8", 8, std::nullopt},
      {"0", 8, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(software_raster_threads(c.current, c.cpus), c.expected)
        << (c.current ? c.current : "(unset)") << " on " << c.cpus << " CPUs";
}

}  // namespace
}  // namespace brova::desktop
