#include "files/temp_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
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
    return {[this](const fs::path& p, FileIdentity) { listed.push_back(p); },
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
  EXPECT_EQ(recorded.listed, (std::vector<fs::path>{folder}));  // the folder, with all it holds

  // The tool's path names the very file, whatever happens to the folder's name.
  EXPECT_TRUE(temp->tool_path().string().starts_with("/proc/")) << temp->tool_path();
  fs::rename(folder, dir.path() / "moved");
  fs::create_directory(folder);  // another folder under the old name
  write_file(temp->tool_path(), "written by the tool");
  EXPECT_EQ(read_file(dir.path() / "moved" / "clip.brova-tmp.mp4"), "written by the tool");
  EXPECT_FALSE(fs::exists(folder / "clip.brova-tmp.mp4"));

  auto placed = temp->place(dir.path() / "clip.mp4", 0640);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->shown_path(), dir.path() / "clip.mp4");
  EXPECT_EQ(read_file(placed->shown_path()), "written by the tool");
  EXPECT_EQ(mode_of(placed->shown_path()), 0640);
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
    EXPECT_EQ(placed->shown_path(), dir.path() / "clip (2).mp4");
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

// A placed file is held: moving it on (an overwrite) takes the very file
// held, whatever now stands at its name, and deleting it leaves whatever
// another writer put at that name.
// A placed file, held open: "clip (2).mp4" beside the user's "clip.mp4".
std::optional<HeldFile> placed_beside_old(const ScratchDir& dir) {
  write_file(dir.path() / "clip.mp4", "old");
  auto temp = TempOutput::create(dir.path() / "clip.brova-tmp.mp4", {});
  if (!temp) return std::nullopt;
  write_file(temp->tool_path(), "ours");
  auto done = temp->place(dir.path() / "clip.mp4", 0644);
  if (!done) return std::nullopt;
  return std::move(*done);
}

std::vector<std::string> names_in(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TempOutput, APlacedFileMovesAndGoesByWhatIsHeldNotByItsName) {
  ScratchDir dir;
  auto placed = placed_beside_old(dir);
  ASSERT_TRUE(placed && placed->name() == "clip (2).mp4");
  // Another writer moves it away and puts a file of theirs at its name.
  fs::rename(dir.path() / "clip (2).mp4", dir.path() / "moved.mp4");
  write_file(dir.path() / "clip (2).mp4", "theirs");
  EXPECT_FALSE(placed->named_here());
  EXPECT_FALSE(placed->reached_by_shown_path());
  EXPECT_EQ(placed->size(), 4u);
  {
    auto staged = TempOutput::holding(*placed, {});
    ASSERT_TRUE(staged.ok()) << staged.error();
    auto moved = staged->replace("clip.mp4", 0640);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(read_file(dir.path() / "clip.mp4"), "ours");
    EXPECT_EQ(mode_of(dir.path() / "clip.mp4"), 0640);
    EXPECT_TRUE(moved->reached_by_shown_path());
    placed->remove();
    EXPECT_EQ(read_file(dir.path() / "clip (2).mp4"), "theirs");
    moved->remove();
    EXPECT_FALSE(fs::exists(dir.path() / "clip.mp4"));
  }  // the private folder goes with the staged file
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip (2).mp4", "moved.mp4"}));
}

// Where the file system has no hard links, the placed file's name is moved
// on only while it brings the very file held; another file at it is put
// back and nothing is replaced.
TEST(TempOutput, WithoutHardLinksAPlacedFileMovesOnlyWhileItsNameBringsIt) {
  set_placement_seam({false, {}});
  {
    ScratchDir dir;
    auto placed = placed_beside_old(dir);
    ASSERT_TRUE(placed);
    fs::rename(dir.path() / "clip (2).mp4", dir.path() / "moved.mp4");
    write_file(dir.path() / "clip (2).mp4", "theirs");
    EXPECT_FALSE(TempOutput::holding(*placed, {}).ok());
    EXPECT_EQ(read_file(dir.path() / "clip (2).mp4"), "theirs");
    EXPECT_EQ(read_file(dir.path() / "clip.mp4"), "old");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip (2).mp4", "clip.mp4", "moved.mp4"}));
  }
  {
    ScratchDir dir;
    auto placed = placed_beside_old(dir);
    ASSERT_TRUE(placed);
    auto staged = TempOutput::holding(*placed, {});
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_TRUE(staged->replace("clip.mp4", 0600).ok());
    EXPECT_EQ(read_file(dir.path() / "clip.mp4"), "ours");
    EXPECT_FALSE(fs::exists(dir.path() / "clip (2).mp4"));
  }
  set_placement_seam({});
}

// A task's private folder: listed as a whole, its pieces (a temporary
// output's own folder among them) named through its descriptor and not
// listed one by one, and all of it gone at the end.
TEST(TempFolder, HoldsEveryPieceAndGoesWithThem) {
  ScratchDir dir;
  RecordedList recorded;
  auto parent = FolderHandle::open(dir.path());
  ASSERT_TRUE(parent.ok()) << parent.error();
  fs::path listed;
  {
    auto folder = TempFolder::create(*parent, "caf\xe9", recorded.list());
    ASSERT_TRUE(folder.ok()) << folder.error();
    listed = folder->listed_path();
    EXPECT_TRUE(listed.filename().string().starts_with("caf\xe9.brova-tmp."));
    EXPECT_EQ(recorded.listed, (std::vector<fs::path>{listed}));
    EXPECT_EQ(mode_of(listed), 0700);
    EXPECT_TRUE(folder->handle()->is_private());
    write_file(folder->handle()->path() / "head.mp4", "piece");
    auto inner = TempOutput::create(folder->handle(), "cut.brova-tmp.mp4", recorded.list());
    ASSERT_TRUE(inner.ok()) << inner.error();
    EXPECT_EQ(recorded.listed, (std::vector<fs::path>{listed}));
    // The queue opens a piece's folder by its descriptor path: not listed either.
    auto reopened = FolderHandle::open(folder->handle()->path());
    ASSERT_TRUE(reopened.ok());
    auto again = TempOutput::create(*reopened, "copy.brova-tmp.mp4", recorded.list());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(recorded.listed, (std::vector<fs::path>{listed}));
    write_file(inner->tool_path(), "joined");
    auto placed = inner->place(folder->handle(), "cut.mp4", 0600);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(read_file(listed / "cut.mp4"), "joined");
    fs::create_directories(listed / "left" / "over");
  }
  EXPECT_FALSE(fs::exists(listed));
  EXPECT_TRUE(recorded.listed.empty());
}

// The orderly exit removes the private folders of runs it cut short.
TEST(TempFolder, ExitRemovesTheFoldersStillInUse) {
  ScratchDir dir;
  RecordedList recorded;
  auto temp = TempOutput::create(dir.path() / "clip.brova-tmp.mp4", recorded.list());
  ASSERT_TRUE(temp.ok());
  write_file(temp->tool_path(), "partial");
  remove_temp_folders_now();
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(recorded.listed.empty());
}

// A finished piece leaves the private folder with its mode set on the open
// file; a link planted in its place is refused, never followed.
TEST(PlaceFile, SetsTheModeOnTheFileNeverThroughALink) {
  ScratchDir dir;
  ScratchDir elsewhere;
  write_file(elsewhere / "victim", "v");
  fs::permissions(elsewhere / "victim", fs::perms(0600));
  auto parent = FolderHandle::open(dir.path());
  ASSERT_TRUE(parent.ok());
  auto folder = TempFolder::create(*parent, "out", {});
  ASSERT_TRUE(folder.ok());
  const FolderHandle& pieces = *folder->handle();
  write_file(pieces.path() / "cut.mp4", "cut");
  auto placed = place_file(pieces, "cut.mp4", *parent, "out.mp4", 0640);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->shown_path(), dir.path() / "out.mp4");
  EXPECT_EQ(mode_of(placed->shown_path()), 0640);
  fs::create_symlink(elsewhere / "victim", pieces.path() / "link.mp4");
  EXPECT_FALSE(place_file(pieces, "link.mp4", *parent, "out.mp4", 0777).ok());
  EXPECT_EQ(mode_of(elsewhere / "victim"), 0600);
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
