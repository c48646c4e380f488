/*
 * Checks how a folder of clips is listed, on scratch directories filled with real files, a pipe
 * and links. list_clips takes the folder and a limit and gives records newest first, clip_record
 * reads a single path, and has_clip_extension judges a name alone. A size or time of zero in a
 * record shows that nothing was read from the file.
 */
#include "clips/clip_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::clips {
namespace {

namespace fs = std::filesystem;

TEST(ClipList, ClipFilesNewestFirstUpToTheLimit) {
  testing::ScratchDir dir;
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  int minute = 0;
  // Each file is one minute younger than the one before: old.mp4 at 0, CLIP.MP4 at 1, new.mp4 at
  // 5. The three names between them must be left out although they are newer than CLIP.MP4.
  for (auto name : {"old.mp4", "CLIP.MP4", "x.mkv", ".mp4", "clip.brova-tmp.mp4", "new.mp4"}) {
    testing::write_file(dir / name, "x");
    fs::last_write_time(dir / name, base + std::chrono::minutes(minute++));
  }
  // Made last and so the newest entry: if directories passed for clips, this one would come first.
  fs::create_directory(dir / "folder.mp4");

  std::vector<std::string> names;
  for (const auto& record : list_clips(dir.path(), 24)) names.push_back(fs::path(record.path).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"new.mp4", "CLIP.MP4", "old.mp4"}));
  ASSERT_EQ(list_clips(dir.path(), 1).size(), 1u);
  EXPECT_EQ(fs::path(list_clips(dir.path(), 1)[0].path).filename(), "new.mp4");
  EXPECT_TRUE(list_clips(dir.path(), 0).empty());
}

// A pipe would block whoever opens it; links would show what lies elsewhere.
TEST(ClipList, OnlyRegularFilesAreListedAndNothingIsWaitedOn) {
  testing::ScratchDir dir;
  testing::ScratchDir elsewhere;
  testing::write_file(dir / "clip.mp4", "x");
  testing::write_file(elsewhere / "private.mp4", "secret");
  ASSERT_EQ(::mkfifo((dir / "x.mp4").c_str(), 0600), 0);
  // This device never ends, so reading the link's target to its end would never return.
  fs::create_symlink("/dev/zero", dir / "zero.mp4");
  fs::create_symlink(elsewhere / "private.mp4", dir / "outside.mp4");
  // The target is a clip of the same folder, which would be listed twice if links were followed.
  fs::create_symlink(dir / "clip.mp4", dir / "inside.mp4");
  fs::create_symlink(dir / "gone.mp4", dir / "dangling.mp4");

  auto records = list_clips(dir.path(), 24);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fs::path(records[0].path).filename(), "clip.mp4");
  EXPECT_EQ(records[0].size_bytes, 1u);
  // A record of anything else is read from nothing.
  for (auto name : {"x.mp4", "zero.mp4", "outside.mp4"}) {
    auto record = clip_record(dir / name);
    EXPECT_EQ(record.size_bytes, 0u) << name;
    EXPECT_EQ(record.created_at, 0u) << name;
  }
}

TEST(ClipList, MissingFolderListsEmptyAndIsNotMade) {
  testing::ScratchDir dir;
  EXPECT_TRUE(list_clips(dir / "Brova Clips", 24).empty());
  EXPECT_FALSE(fs::exists(dir / "Brova Clips"));
}

TEST(ClipList, ExtensionInAnyCase) {
  for (auto [name, clip] : {std::pair{"a.mp4", true}, {"b.Mp4", true}, {".mp4", false}, {"a.mp4.part", false},
                            {"mp4", false}, {"a.", false}})
    EXPECT_EQ(has_clip_extension(name), clip) << name;
}

}  // namespace
}  // namespace brova::clips
