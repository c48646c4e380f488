/*
 * Checks the cleanup of old voice takes: remove_old_takes on a given folder and time,
 * clean_takes_at_start on the folder found through XDG_DATA_HOME, and the path check is_take_file.
 * The cleanup tests fill a scratch folder, set modification times back from the file clock, run
 * the cleanup and look at what is left. A file's time has to be set after its content is written,
 * because writing renews it. The path check gets made-up paths and needs no files.
 */
#include "files/voice_takes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::files {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(VoiceTakes, OnlyTakesOlderThanAWeekAreDeleted) {
  const testing::ScratchDir scratch;
  const fs::path& folder = scratch.path();
  // One clock reading serves both the file times and the cleanup. With a second, later reading the
  // take aged kTakeLifetime would already be past the limit.
  const auto now = fs::file_time_type::clock::now();
  struct Take {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  };
  // The limit itself still counts as young: an age of kTakeLifetime is kept, one second more is
  // not. A negative age gives a time 30 days ahead of now, which is kept as well.
  const Take takes[] = {{"toma 2025-03-07 18-04-09.wav", 0s, true},
                        {"toma six-days.wav", 6 * 86'400s, true},
                        {"toma exactly-a-week.wav", kTakeLifetime, true},
                        {"toma week-and-a-second.wav", kTakeLifetime + 1s, false},
                        {"toma old.wav", 30 * 86'400s, false},
                        {"toma from-the-future.wav", -30 * 86'400s, true},
                        // Not takes: kept whatever their age.
                        {"toma 2025-03-07 18-04-09.WAV", 30 * 86'400s, true},
                        {"Toma 2025-03-07 18-04-09.wav", 30 * 86'400s, true},
                        {"toma 2025-03-07.wav.bak", 30 * 86'400s, true},
                        {"xtoma 2025-03-07.wav", 30 * 86'400s, true},
                        {"old.wav", 30 * 86'400s, true},
                        {"notes.txt", 30 * 86'400s, true}};
  for (const auto& take : takes) {
    // The temporary stream is closed at the end of this statement, so no late flush can renew the
    // time set next.
    std::ofstream(folder / take.name) << "RIFF";
    fs::last_write_time(folder / take.name, now - take.age);
  }
  // Only files directly in the folder: neither a folder named like a take nor what it holds.
  fs::create_directories(folder / "toma sub.wav");
  std::ofstream(folder / "toma sub.wav" / "toma inner.wav") << "RIFF";
  fs::last_write_time(folder / "toma sub.wav" / "toma inner.wav", now - 30 * 86'400s);
  // The folder's own time comes last, since creating the inner file renewed it.
  fs::last_write_time(folder / "toma sub.wav", now - 30 * 86'400s);

  // Two rows have kept set to false: the take one second over the week and the one of 30 days.
  EXPECT_EQ(remove_old_takes(folder, now), 2u);
  for (const auto& take : takes) EXPECT_EQ(fs::exists(folder / take.name), take.kept) << take.name;
  EXPECT_TRUE(fs::exists(folder / "toma sub.wav" / "toma inner.wav"));
  EXPECT_EQ(remove_old_takes(folder / "absent", now), 0u);
}

TEST(VoiceTakes, UnreadableEntriesAreSkippedAndTheRestCleaned) {
  const testing::ScratchDir scratch;
  const fs::path& folder = scratch.path();
  const auto now = fs::file_time_type::clock::now();
  // Entries whose state cannot be read, listed among old takes in whatever order the folder gives.
  for (int i = 0; i < 4; ++i) {
    const fs::path loop = folder / ("toma loop " + std::to_string(i) + ".wav");
    // A link to itself cannot be resolved, so asking for the state of its target fails with an
    // error instead of an answer.
    fs::create_symlink(loop, loop);
    fs::create_symlink(folder / "nowhere" / "x.wav", folder / ("toma dangling " + std::to_string(i) + ".wav"));
    const fs::path old = folder / ("toma old " + std::to_string(i) + ".wav");
    std::ofstream(old) << "RIFF";
    fs::last_write_time(old, now - 30 * 86'400s);
  }
  EXPECT_EQ(remove_old_takes(folder, now), 4u);
  std::size_t left = 0;
  // A link adds 1 and anything else 100, so a single surviving take beside the eight links would
  // give 108 and not pass for a link.
  for (const auto& entry : fs::directory_iterator(folder)) left += entry.is_symlink() ? 1 : 100;
  EXPECT_EQ(left, 8u);  // the eight links, no take
}

// The data base in a shared folder, where another user links "brova" to a
// folder of the user's: the start deletes no old take there, nor anything.
TEST(VoiceTakes, TheStartNeverCleansAFolderALinkLeadsTo) {
  const testing::ScratchDir scratch;
  const fs::path shared = scratch.path() / "shm";
  const fs::path mine = scratch.path() / "mine";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  fs::create_directories(mine / kTakesFolder);
  const fs::path old = mine / kTakesFolder / "toma old.wav";
  std::ofstream(old) << "RIFF";
  fs::last_write_time(old, fs::file_time_type::clock::now() - 30 * 86'400s);
  testing::ScopedEnv data("XDG_DATA_HOME", shared.c_str());

  fs::create_directory_symlink(mine, shared / "brova");
  clean_takes_at_start(nullptr);
  EXPECT_TRUE(fs::exists(old));

  // Through a folder of the program's own, the old take goes.
  fs::remove(shared / "brova");
  // Removing the link left its target alone, so the take under mine is still there to be copied.
  fs::create_directories(shared / "brova" / kTakesFolder);
  fs::copy_file(old, shared / "brova" / kTakesFolder / "toma old.wav");
  // The copy starts with a fresh modification time. Without the old one it would be too young to
  // be deleted.
  fs::last_write_time(shared / "brova" / kTakesFolder / "toma old.wav", fs::last_write_time(old));
  clean_takes_at_start(nullptr);
  EXPECT_FALSE(fs::exists(shared / "brova" / kTakesFolder / "toma old.wav"));
}

TEST(VoiceTakes, TakeFilesLieRightInTheFolder) {
  const fs::path folder = "/data/brova/tomas";
  EXPECT_TRUE(is_take_file(folder, folder / "toma 2025-03-07 18-04-09.wav"));
  // Paths are compared by their parts, so the doubled slash makes no difference.
  EXPECT_TRUE(is_take_file(folder, "/data/brova//tomas/toma x.wav"));
  EXPECT_FALSE(is_take_file(folder, folder / "sub" / "toma x.wav"));
  EXPECT_FALSE(is_take_file(folder, "/elsewhere/toma x.wav"));
  EXPECT_FALSE(is_take_file(folder, folder / "tomax.wav"));
  EXPECT_FALSE(is_take_file(folder, "toma x.wav"));
}

}  // namespace
}  // namespace brova::files
