#include "files/free_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/pending_temps.h"
#include "files/temp_output.h"
#include "files/whole_file.h"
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
      {"/v/.clip.brova-tmp.Ab3xYz", true},  // a private work folder, hidden
      {"/v/clip.brova-tmp.Ab3xYz", true},   // and one an older version made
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
  // A hidden work folder's dot takes a byte of the stem's room.
  EXPECT_EQ(hidden_temp_name("clip", "Ab3xYz"), ".clip.brova-tmp.Ab3xYz");
  EXPECT_EQ(hidden_temp_name(a251, "aB3xYz"), "." + std::string(237, 'a') + ".brova-tmp.aB3xYz");
  EXPECT_EQ(hidden_temp_name("", std::string(250, 'x')), "..brova-tmp." + std::string(250, 'x'));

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

// Finished files placed from their private folders: every writer racing
// for one name keeps its file under a name of its own.
TEST(PlaceAtFreeName, ConcurrentPlacementsToOneNameKeepEveryFile) {
  ScratchDir dir;
  constexpr int kWriters = 8;
  std::vector<std::optional<TempOutput>> temps;
  for (int i = 0; i < kWriters; ++i) {
    auto temp = TempOutput::create(dir.path() / "clip.brova-tmp.mp4", {});
    ASSERT_TRUE(temp.ok()) << temp.error();
    ASSERT_EQ(write_all(temp->fd(), std::to_string(i)), 0);
    temps.emplace_back(std::move(*temp));
  }
  std::vector<fs::path> results(kWriters);
  std::latch start(kWriters);
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        // Every writer sees the same free name and races for it.
        start.arrive_and_wait();
        if (auto placed = temps[i]->place(dir.path() / "clip.mp4", 0644)) results[i] = placed->shown_path();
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

// Without a no-replace rename or links (FAT, exFAT) the placement still
// never replaces a file.
TEST(PlaceAtFreeName, WithoutAtomicMovesStillNeverReplaces) {
  ScratchDir dir;
  write_file(dir.path() / "out.mp4", "taken");
  auto temp = TempOutput::create(dir.path() / "out.brova-tmp.mp4", {});
  ASSERT_TRUE(temp.ok()) << temp.error();
  ASSERT_EQ(write_all(temp->fd(), "made"), 0);
  set_placement_seam({false, {}});
  auto placed = temp->place(dir.path() / "out.mp4", 0644);
  set_placement_seam({});
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->shown_path(), dir.path() / "out (2).mp4");
  EXPECT_EQ(read_file(dir.path() / "out.mp4"), "taken");
  EXPECT_EQ(read_file(placed->shown_path()), "made");
}

}  // namespace
}  // namespace brova::files
