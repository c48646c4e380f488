#include "files/voice_takes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/scratch_dir.h"

namespace brova::files {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(VoiceTakes, OnlyTakesOlderThanAWeekAreDeleted) {
  const testing::ScratchDir scratch;
  const fs::path& folder = scratch.path();
  const auto now = fs::file_time_type::clock::now();
  struct Take {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  };
  const Take takes[] = {{"fresh.wav", 0s, true},
                        {"six-days.wav", 6 * 86'400s, true},
                        {"exactly-a-week.wav", kTakeLifetime, true},
                        {"week-and-a-second.wav", kTakeLifetime + 1s, false},
                        {"old.wav", 30 * 86'400s, false}};
  for (const auto& take : takes) {
    std::ofstream(folder / take.name) << "RIFF";
    fs::last_write_time(folder / take.name, now - take.age);
  }
  fs::create_directory(folder / "old-folder");
  fs::last_write_time(folder / "old-folder", now - 30 * 86'400s);

  EXPECT_EQ(remove_old_takes(folder, now), 2u);
  for (const auto& take : takes) EXPECT_EQ(fs::exists(folder / take.name), take.kept) << take.name;
  EXPECT_TRUE(fs::exists(folder / "old-folder"));
  EXPECT_EQ(remove_old_takes(folder / "absent", now), 0u);
}

}  // namespace
}  // namespace brova::files
