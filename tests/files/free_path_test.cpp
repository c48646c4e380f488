#include "files/free_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/pending_temps.h"
#include "files/temp_output.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::files {
namespace {
namespace fs = std::filesystem;

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

TEST(IsOwnTemp, RecognisesOnlyMarkedAbsoluteNames) {
  struct Case {
    const char* path;
    bool own;
  };
  const Case cases[] = {
      {"/v/a.brova-tmp.mp4", true},
      {"/v/a.brova-tmp", true},
      {"/v/.brova-tmp", true},
      {"/v/a.brova-tmpx", false},
      {"/v/a.BROVA-TMP.mp4", false},
      {"a.brova-tmp.mp4", false},
      {"/v.brova-tmp.x/a.mp4", false},
      {"/v/brova-tmp.mp4", false},
      {"/", false},
      {"/v/caf\xe9.brova-tmp.mp4", true},  // names are bytes: a Latin-1 output's temporary too
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_temp(c.path), c.own) << c.path;
}

TEST(FreePath, NumberedNamesKeepTheExtension) {
  struct Case {
    const char* name;
    const char* second;
  };
  const Case cases[] = {
      {"clip.mp4", "clip (2).mp4"}, {"name", "name (2)"},     {"a.tar.gz", "a.tar (2).gz"},
      {".hidden", ".hidden (2)"},   {"a.", "a (2)."},         {"..a", ". (2).a"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const fs::path wanted = dir.path() / c.name;
    EXPECT_EQ(free_path(wanted), wanted) << c.name;
    write_file(wanted, "x");
    EXPECT_EQ(free_path(wanted), dir.path() / c.second) << c.name;
  }
}

// Temporaries and numbered names of the longest names still fit a file
// name: the stem gives way, never inside a UTF-8 character (a Latin-1 byte
// is a character of its own).
TEST(TempName, LongStemsGiveWayToFit) {
  struct Case {
    std::string stem;
    std::string rest;
    std::string expected;
  };
  const std::string a251(251, 'a');
  // "x" and `n` times "é" (two bytes each).
  auto accented = [](int n) {
    std::string text = "x";
    for (int i = 0; i < n; ++i) text += "\xc3\xa9";
    return text;
  };
  const Case cases[] = {
      {"clip", "mp4", "clip.brova-tmp.mp4"},
      {"clip", "", "clip.brova-tmp"},
      {a251, "mp4", std::string(241, 'a') + ".brova-tmp.mp4"},
      {a251, "aB3xYz", std::string(238, 'a') + ".brova-tmp.aB3xYz"},
      {accented(125), "list.txt", accented(117) + ".brova-tmp.list.txt"},  // 236 bytes of room: 235 of "é"s
      {std::string(251, '\xe9'), "mp4", std::string(241, '\xe9') + ".brova-tmp.mp4"},
      {"", std::string(250, 'x'), ".brova-tmp." + std::string(250, 'x')},  // too long whatever the stem
  };
  for (const auto& c : cases) EXPECT_EQ(temp_name(c.stem, c.rest), c.expected) << c.stem.size() << " " << c.rest;

  // "(2)" of a 255-byte name drops stem bytes; a short name keeps them all.
  EXPECT_EQ(numbered_path("/v/" + a251 + ".mp4", 2), "/v/" + std::string(247, 'a') + " (2).mp4");
  EXPECT_EQ(numbered_path("/v/" + accented(124) + ".mp4", 10), "/v/" + accented(122) + " (10).mp4");
  EXPECT_EQ(numbered_path("/v/clip.mp4", 2), "/v/clip (2).mp4");
}

TEST(FreePath, CountsOnPastTakenNumbersAndFolders) {
  ScratchDir dir;
  const fs::path wanted = dir.path() / "clip.mp4";
  fs::create_directory(wanted);  // a folder of the same name is taken
  EXPECT_EQ(free_path(wanted), dir.path() / "clip (2).mp4");
  write_file(dir.path() / "clip (2).mp4", "x");
  EXPECT_EQ(free_path(wanted), dir.path() / "clip (3).mp4");
  // A dangling link is taken too: writing there would follow it.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "clip (3).mp4");
  EXPECT_EQ(free_path(wanted), dir.path() / "clip (4).mp4");
}

TEST(MoveToFreeName, MovesAndNeverReplaces) {
  ScratchDir dir;
  const fs::path wanted = dir.path() / "out.mp4";
  write_file(wanted, "user's file");
  const fs::path temp = dir.path() / "out.brova-tmp.mp4";
  write_file(temp, "new output");

  auto moved = move_to_free_name(temp, wanted);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, dir.path() / "out (2).mp4");
  EXPECT_EQ(read_file(*moved), "new output");
  EXPECT_EQ(read_file(wanted), "user's file");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(MoveToFreeName, MissingSourceOrFolderFails) {
  ScratchDir dir;
  EXPECT_FALSE(move_to_free_name(dir.path() / "absent", dir.path() / "out.mp4").ok());
  write_file(dir.path() / "src", "x");
  EXPECT_FALSE(move_to_free_name(dir.path() / "src", dir.path() / "no-folder" / "out.mp4").ok());
  EXPECT_TRUE(fs::exists(dir.path() / "src"));
}

TEST(MoveToFreeName, ConcurrentMovesToOneNameKeepEveryFile) {
  ScratchDir dir;
  constexpr int kWriters = 8;
  const fs::path wanted = dir.path() / "clip.mp4";
  for (int i = 0; i < kWriters; ++i) write_file(dir.path() / ("part" + std::to_string(i)), std::to_string(i));

  std::vector<fs::path> results(kWriters);
  std::latch start(kWriters);
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        // Every writer sees the same free name and races for it.
        start.arrive_and_wait();
        auto moved = move_to_free_name(dir.path() / ("part" + std::to_string(i)), wanted);
        if (moved) results[i] = *moved;
      });
    }
  }
  std::set<fs::path> distinct;
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_FALSE(results[i].empty()) << "writer " << i;
    EXPECT_EQ(read_file(results[i]), std::to_string(i));
    distinct.insert(results[i]);
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters));
}

// /dev/shm is a tmpfs: a rename from there to a disk folder crosses file
// systems. Whether that holds beside `dir`.
bool shm_is_another_file_system(const fs::path& dir) {
  struct stat a {}, b {};
  return ::stat("/dev/shm", &a) == 0 && ::stat(dir.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

TEST(MoveToFreeName, AcrossFileSystemsCopiesThenRemovesTheSource) {
  const fs::path shm = "/dev/shm";
  ScratchDir dir;
  if (!shm_is_another_file_system(dir.path())) GTEST_SKIP() << "no second file system here";
  const fs::path source = shm / ("brova-move-test-" + std::to_string(::getpid()));
  write_file(source, std::string(3 << 20, 'v'));
  write_file(dir.path() / "out.mp4", "taken");

  auto moved = move_to_free_name(source, dir.path() / "out.mp4");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, dir.path() / "out (2).mp4");
  EXPECT_EQ(read_file(*moved).size(), 3u << 20);
  EXPECT_EQ(read_file(dir.path() / "out.mp4"), "taken");
  EXPECT_FALSE(fs::exists(source));
  // No copy left behind beside the target.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

// Without a no-replace rename or links (some user-space file systems) the
// placement still never replaces a file.
TEST(MoveToFreeName, WithoutAtomicMovesStillNeverReplaces) {
  ScratchDir dir;
  write_file(dir.path() / "out.mp4", "taken");
  write_file(dir.path() / "made.brova-tmp.mp4", "made");
  set_placement_seam({false, {}});
  auto moved = move_to_free_name(dir.path() / "made.brova-tmp.mp4", dir.path() / "out.mp4");
  set_placement_seam({});
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, dir.path() / "out (2).mp4");
  EXPECT_EQ(read_file(dir.path() / "out.mp4"), "taken");
  EXPECT_EQ(read_file(*moved), "made");
}

// A placement by copy (another file system, no atomic moves) killed at any
// step leaves nothing or the whole file under the final name, and the next
// start's clean-up leaves that file alone and removes every temporary.
TEST(MoveToFreeName, AKillDuringACopyPlacementLeavesNoPartialFile) {
  const fs::path shm = "/dev/shm";
  ScratchDir dir;
  if (!shm_is_another_file_system(dir.path())) GTEST_SKIP() << "no second file system here";
  const std::string content(1 << 20, 'w');  // several pieces of the copy
  for (const std::string step : {"copying", "copied", "placed"}) {
    SCOPED_TRACE(step);
    ScratchDir out;
    // The finished file in its private folder, listed as the program lists it.
    const fs::path source_folder = shm / ("brova-kill-test-" + std::to_string(::getpid()) + ".brova-tmp.aaaaaa");
    fs::create_directory(source_folder);
    fs::permissions(source_folder, fs::perms(0700));
    const fs::path source = source_folder / "out.brova-tmp.mp4";
    write_file(source, content);
    const fs::path list = out.path() / "data" / kPendingTempsFile;
    auto loaded = load_pending_temps(list);
    struct stat st {};
    ASSERT_EQ(::stat(source_folder.c_str(), &st), 0);
    record_pending_temp(*loaded.temps, source_folder, identity_of(st));
    const TempList temps{[&](const fs::path& p, FileIdentity id) { record_pending_temp(*loaded.temps, p, id); },
                         [&](const fs::path& p) { forget_pending_temp(*loaded.temps, p); }};
    EXPECT_EXIT(
        {
          set_placement_seam({false, [&](std::string_view at) {
                                if (at == step) ::_exit(9);
                              }});
          static_cast<void>(move_to_free_name(source, out.path() / "out.mp4", temps));
          ::_exit(0);
        },
        ::testing::ExitedWithCode(9), "");
    // Nothing, or the whole file; after the placement, always the whole file.
    const fs::path final_name = out.path() / "out.mp4";
    auto check_final = [&] {
      EXPECT_EQ(fs::exists(final_name) ? read_file(final_name) : content, content);
      if (step == "placed") {
        EXPECT_TRUE(fs::exists(final_name));
      }
    };
    check_final();

    loaded = {};  // the killed program is gone; the next one starts
    load_pending_temps(list);
    check_final();
    EXPECT_FALSE(fs::exists(source_folder));
    for (const auto& entry : fs::directory_iterator(out.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".brova-tmp"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace brova::files
