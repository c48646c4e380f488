#include "clips/clip_list.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::clips {
namespace {

namespace fs = std::filesystem;

TEST(ClipList, ClipFilesNewestFirstUpToTheLimit) {
  testing::ScratchDir dir;
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  int minute = 0;
  for (auto name : {"old.mp4", "CLIP.MP4", "x.mkv", ".mp4", "clip.brova-tmp.mp4", "new.mp4"}) {
    testing::write_file(dir / name, "x");
    fs::last_write_time(dir / name, base + std::chrono::minutes(minute++));
  }
  fs::create_directory(dir / "folder.mp4");  // listed like the Windows listing does: any matching entry
  fs::last_write_time(dir / "folder.mp4", base - std::chrono::minutes(5));

  std::vector<std::string> names;
  for (const auto& record : list_clips(dir.path(), 24)) names.push_back(fs::path(record.path).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"new.mp4", "CLIP.MP4", "old.mp4", "folder.mp4"}));
  ASSERT_EQ(list_clips(dir.path(), 1).size(), 1u);
  EXPECT_EQ(fs::path(list_clips(dir.path(), 1)[0].path).filename(), "new.mp4");
  EXPECT_TRUE(list_clips(dir.path(), 0).empty());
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
