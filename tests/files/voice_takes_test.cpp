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
  const Take takes[] = {{"toma fresh.wav", 0s, true},
                        {"toma six-days.wav", 6 * 86'400s, true},
                        {"toma exactly-a-week.wav", kTakeLifetime, true},
                        {"toma week-and-a-second.wav", kTakeLifetime + 1s, false},
                        {"toma 2026-01-01 10.00.00.wav", 30 * 86'400s, false},
                        // Only take names may go, whatever their age.
                        {"notes.txt", 30 * 86'400s, true},
                        {"old.wav", 30 * 86'400s, true},
                        {"Toma 2026-01-01.wav", 30 * 86'400s, true},
                        {"toma 2026-01-01.WAV", 30 * 86'400s, true},
                        {"toma 2026-01-01.wav.bak", 30 * 86'400s, true},
                        {"xtoma 2026-01-01.wav", 30 * 86'400s, true}};
  for (const auto& take : takes) {
    std::ofstream(folder / take.name) << "RIFF";
    fs::last_write_time(folder / take.name, now - take.age);
  }
  // Only files directly in the folder: neither a folder named like a take nor what it holds.
  fs::create_directories(folder / "toma sub.wav");
  std::ofstream(folder / "toma sub.wav" / "toma inner.wav") << "RIFF";
  fs::last_write_time(folder / "toma sub.wav" / "toma inner.wav", now - 30 * 86'400s);
  fs::last_write_time(folder / "toma sub.wav", now - 30 * 86'400s);

  EXPECT_EQ(remove_old_takes(folder, now), 2u);
  for (const auto& take : takes) EXPECT_EQ(fs::exists(folder / take.name), take.kept) << take.name;
  EXPECT_TRUE(fs::exists(folder / "toma sub.wav" / "toma inner.wav"));
  EXPECT_EQ(remove_old_takes(folder / "absent", now), 0u);
}

}  // namespace
}  // namespace brova::files
