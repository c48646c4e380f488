#include "files/temp_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::files {
namespace {
namespace fs = std::filesystem;

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

int mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

struct RecordedList {
  std::vector<fs::path> listed;
  TempList list() {
    return {[this](const fs::path& p) { listed.push_back(p); },
            [this](const fs::path& p) { std::erase(listed, p); }};
  }
};

TEST(TempOutput, IsPrivateListedAndReachedThroughItsFolder) {
  ScratchDir dir;
  RecordedList recorded;
  auto temp = TempOutput::create(dir.path() / "clip.brova-tmp.mp4", recorded.list());
  ASSERT_TRUE(temp.ok()) << temp.error();
  const fs::path folder = temp->path().parent_path();
  EXPECT_EQ(folder.parent_path(), dir.path());
  EXPECT_TRUE(folder.filename().string().starts_with("clip.brova-tmp."));
  EXPECT_EQ(temp->path().filename(), "clip.brova-tmp.mp4");
  EXPECT_EQ(mode_of(folder), 0700);
  EXPECT_EQ(mode_of(temp->path()), 0600);
  EXPECT_EQ(recorded.listed, (std::vector<fs::path>{folder, temp->path()}));

  // The tool's path names the very file, whatever happens to the folder's name.
  EXPECT_TRUE(temp->tool_path().string().starts_with("/proc/")) << temp->tool_path();
  fs::rename(folder, dir.path() / "moved");
  fs::create_directory(folder);  // another folder under the old name
  write_file(temp->tool_path(), "written by the tool");
  EXPECT_EQ(read_file(dir.path() / "moved" / "clip.brova-tmp.mp4"), "written by the tool");
  EXPECT_FALSE(fs::exists(folder / "clip.brova-tmp.mp4"));

  auto placed = temp->place(dir.path() / "clip.mp4", 0640);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(*placed, dir.path() / "clip.mp4");
  EXPECT_EQ(read_file(*placed), "written by the tool");
  EXPECT_EQ(mode_of(*placed), 0640);
  EXPECT_FALSE(fs::exists(dir.path() / "moved" / "clip.brova-tmp.mp4"));
  EXPECT_TRUE(fs::exists(folder));  // not ours: left alone
}

TEST(TempOutput, PlacesBesideAUsersFileAndCleansUpWhenNotPlaced) {
  ScratchDir dir;
  write_file(dir.path() / "clip.mp4", "user's clip");
  write_file(dir.path() / "clip.brova-tmp.mp4", "user's file at the old temporary name");
  RecordedList recorded;
  {
    auto temp = TempOutput::create(dir.path() / "clip.brova-tmp.mp4", recorded.list());
    ASSERT_TRUE(temp.ok()) << temp.error();
    write_file(temp->tool_path(), "new");
    auto placed = temp->place(dir.path() / "clip.mp4", 0644);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(*placed, dir.path() / "clip (2).mp4");
  }
  EXPECT_TRUE(recorded.listed.empty());
  {
    auto unplaced = TempOutput::create(dir.path() / "clip.brova-tmp.mp4", recorded.list());
    ASSERT_TRUE(unplaced.ok());
    write_file(unplaced->tool_path(), "partial");
  }
  EXPECT_TRUE(recorded.listed.empty());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clip (2).mp4", "clip.brova-tmp.mp4", "clip.mp4"}));
  EXPECT_EQ(read_file(dir.path() / "clip.mp4"), "user's clip");
  EXPECT_EQ(read_file(dir.path() / "clip.brova-tmp.mp4"), "user's file at the old temporary name");
}

TEST(OutputMode, GrantsNoMoreThanEveryInputNorTheUmask) {
  ScratchDir dir;
  const mode_t old_mask = ::umask(022);
  write_file(dir.path() / "open.mp4", "x");
  write_file(dir.path() / "private.mp4", "x");
  fs::permissions(dir.path() / "open.mp4", fs::perms(0644));
  fs::permissions(dir.path() / "private.mp4", fs::perms(0600));
  EXPECT_EQ(output_mode({}), 0644u);
  EXPECT_EQ(output_mode({dir.path() / "open.mp4"}), 0644u);
  EXPECT_EQ(output_mode({dir.path() / "open.mp4", dir.path() / "private.mp4"}), 0600u);
  EXPECT_EQ(output_mode({dir.path() / "missing.mp4", "/dev/null"}), 0644u);  // only regular files count
  ::umask(077);
  EXPECT_EQ(output_mode({dir.path() / "open.mp4"}), 0600u);
  ::umask(old_mask);
}

}  // namespace
}  // namespace brova::files
