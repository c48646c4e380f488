#include "files/temp_output.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/pending_temps.h"
#include "files/whole_file.h"
#include "support/files.h"
#include "support/list_folder.h"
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
    return {[this](const fs::path& p, FileIdentity, const std::string&) { listed.push_back(p); },
            [this](const fs::path& p) { std::erase(listed, p); },
            {}};
  }
};

TEST(TempOutput, IsPrivateListedAndReachedThroughItsFolder) {
  ScratchDir dir;
  RecordedList recorded;
  auto temp = TempOutput::create(dir.path() / "clip.brova-tmp.mp4", recorded.list());
  ASSERT_TRUE(temp.ok()) << temp.error();
  const fs::path folder = temp->path().parent_path();
  EXPECT_EQ(folder.parent_path(), dir.path());
  EXPECT_TRUE(folder.filename().string().starts_with(".clip.brova-tmp."));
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
std::vector<std::string> names_in(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An overwrite: the result replaces the old file in one step, with its mode
// set on the open file. A replace that fails (a folder now at the name)
// leaves the result whole in its private folder, to be placed beside it.
TEST(TempOutput, ReplacesInOneStepOrStaysWholeToBePlacedElsewhere) {
  for (const bool atomic : {true, false}) {
    SCOPED_TRACE(atomic ? "atomic moves" : "no atomic moves");
    set_placement_seam({atomic, {}});
    ScratchDir dir;
    write_file(dir.path() / "clip.mp4", "old");
    auto temp = TempOutput::create(dir.path() / "clip.brova-tmp.mp4", {});
    ASSERT_TRUE(temp.ok()) << temp.error();
    write_file(temp->tool_path(), "ours");
    auto replaced = temp->replace("clip.mp4", 0640);
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(read_file(dir.path() / "clip.mp4"), "ours");
    EXPECT_EQ(mode_of(dir.path() / "clip.mp4"), 0640);
    EXPECT_TRUE(replaced->reached_by_shown_path());

    auto again = TempOutput::create(dir.path() / "cut.brova-tmp.mp4", {});
    ASSERT_TRUE(again.ok()) << again.error();
    write_file(again->tool_path(), "second");
    fs::create_directory(dir.path() / "cut.mp4");
    write_file(dir.path() / "cut.mp4" / "keep", "user's");
    auto refused = again->replace("cut.mp4", 0644);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, EISDIR);
    EXPECT_EQ(read_file(dir.path() / "cut.mp4" / "keep"), "user's");
    auto kept = again->place(dir.path() / "cut.mp4", 0644);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept->name(), "cut (2).mp4");
    EXPECT_EQ(read_file(kept->shown_path()), "second");
  }
  set_placement_seam({});
}

// Where the drive gives no privacy, another user can take the file's name
// between the placement's checks and its move: removed, or swapped for a
// link to the user's file. The placement fails as a swap, without an
// errno, and never reports the link as the file it placed.
TEST(TempOutput, ANameTakenJustBeforeTheMoveFailsAsASwap) {
  struct Case {
    const char* name;
    bool link;
    bool replace;
  };
  for (const bool atomic : {true, false}) {
    for (const Case c : {Case{"removed, placed", false, false}, Case{"linked, placed", true, false},
                         Case{"removed, replaced", false, true}, Case{"linked, replaced", true, true}}) {
      SCOPED_TRACE(std::string(c.name) + (atomic ? ", atomic moves" : ", no atomic moves"));
      ScratchDir dir;
      write_file(dir.path() / "mine.txt", "the user's");
      write_file(dir.path() / "clip.mp4", "old");
      auto temp = TempOutput::create(dir.path() / "clip.brova-tmp.mp4", {});
      ASSERT_TRUE(temp.ok()) << temp.error();
      write_file(temp->tool_path(), "ours");
      const fs::path at_name = temp->tool_path();
      set_placement_seam({atomic, [&](std::string_view step) {
                            if (step != "moving") return;
                            fs::remove(at_name);
                            if (c.link) fs::create_symlink(dir.path() / "mine.txt", at_name);
                          }});
      auto moved = c.replace ? temp->replace("clip.mp4", 0644) : temp->place(dir.path() / "clip.mp4", 0644);
      set_placement_seam({});
      ASSERT_FALSE(moved.ok());
      EXPECT_EQ(moved.error().code, 0) << moved.error();
      EXPECT_EQ(read_file(dir.path() / "mine.txt"), "the user's");
    }
  }
}

// `drive` shown at `point` while it lives, as a drive is mounted.
struct BindMount {
  BindMount(const fs::path& drive, const fs::path& point) : point(point) {
    mounted = run("mount --bind " + testing::shell_quoted(drive.string()) + " " + testing::shell_quoted(point.string()));
  }
  ~BindMount() { unmount(); }
  // Taken out of the file tree, even while files on it are open.
  void unmount() { mounted = mounted && !run("umount -l " + testing::shell_quoted(point.string())); }
  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
  fs::path point;
  bool mounted = false;
};

// A drive taken out of the file tree and mounted again may number its
// files anew: there the placed file is known by its stamp alone. The same
// bytes under a new number are it; another file of its size at its name
// is not, and the drive it was placed on counts as detached.
TEST(HeldFile, MountedAgainItIsKnownOnlyByItsStamp) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const bool same_bytes : {true, false}) {
    SCOPED_TRACE(same_bytes ? "the placed file, numbered anew" : "another file of its size");
    ScratchDir drive, point;
    std::optional<BindMount> mount(std::in_place, drive.path(), point.path());
    ASSERT_TRUE(mount->mounted);
    auto temp = TempOutput::create(point.path() / "out.brova-tmp.mp4", {});
    ASSERT_TRUE(temp.ok()) << temp.error();
    write_file(temp->tool_path(), "the export");
    auto placed = temp->place(point.path() / "out.mp4", 0644);
    ASSERT_TRUE(placed.ok()) << placed.error();
    mount->unmount();
    ASSERT_FALSE(mount->mounted);
    write_file(drive / "new", same_bytes ? "the export" : "the exbort");
    fs::rename(drive / "new", drive / "out.mp4");
    mount.emplace(drive.path(), point.path());
    ASSERT_TRUE(mount->mounted);
    EXPECT_EQ(placed->reached_by_shown_path(), same_bytes);
    EXPECT_EQ(placed->drive_detached(), !same_bytes);
  }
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
    // Hidden: file dialogs and file managers do not show it while a job runs in it.
    EXPECT_TRUE(listed.filename().string().starts_with(".caf\xe9.brova-tmp.")) << listed;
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

// An overwrite of "over.mp4" in `folder`, its private folder listed in
// `list`, ended with exit code 9 at `step` of the placement, as a kill would.
[[noreturn]] void overwrite_then_get_killed(const fs::path& list, const fs::path& folder, const std::string& step) {
  auto loaded = load_pending_temps(testing::list_folder(list));
  const TempList temps{[&](const fs::path& p, FileIdentity id, const std::string& marker) {
                         record_pending_temp(*loaded.temps, p, id, marker);
                       },
                       [&](const fs::path& p) { forget_pending_temp(*loaded.temps, p); },
                       [&](const fs::path& p, const FileStamp& made, const std::string& marker) {
                         record_made_inside(*loaded.temps, p, made, marker);
                       }};
  set_placement_seam({true, [&](std::string_view at) {
                        if (at == step) ::_exit(9);
                      }});
  auto temp = TempOutput::create(folder / "over.brova-tmp.mp4", temps);
  if (!temp || write_all(temp->fd(), "new") != 0) ::_exit(1);
  static_cast<void>(temp->replace("over.mp4", 0644));
  ::_exit(0);
}

// A kill at any moment of an overwrite leaves the old file or the new one
// under the name, never a numbered file beside it, and the next start
// removes what the program made.
TEST(TempOutput, AKillDuringAnOverwriteLeavesNoNumberedFile) {
  for (const std::string step : {"placing", "placed"}) {
    SCOPED_TRACE(step);
    ScratchDir dir;
    write_file(dir.path() / "over.mp4", "old");
    const fs::path list = dir.path() / "data" / kPendingTempsFile;
    EXPECT_EXIT(overwrite_then_get_killed(list, dir.path(), step),
        ::testing::ExitedWithCode(9), "");
    EXPECT_EQ(names_in(dir).size(), 3u);  // "data", "over.mp4" and the folder left by the kill
    load_pending_temps(testing::list_folder(list));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"data", "over.mp4"}));
    EXPECT_EQ(read_file(dir.path() / "over.mp4"), step == "placing" ? "old" : "new");
  }
}

// A file a tool wrote in a private folder is taken up as a finished output
// only when it is a regular file of ours; a link planted there is refused,
// never followed, and the folder goes with what it holds.
TEST(TempOutput, AdoptsOnlyARegularFileNeverALink) {
  ScratchDir dir;
  ScratchDir elsewhere;
  write_file(elsewhere / "victim", "v");
  fs::permissions(elsewhere / "victim", fs::perms(0600));
  auto parent = FolderHandle::open(dir.path());
  ASSERT_TRUE(parent.ok());
  for (const std::string name : {"link.mp4", "cut.mp4"}) {
    auto folder = TempFolder::create(*parent, "out", {});
    ASSERT_TRUE(folder.ok());
    const fs::path pieces = folder->handle()->path();
    write_file(pieces / "cut.mp4", "cut");
    fs::create_symlink(elsewhere / "victim", pieces / "link.mp4");
    auto adopted = TempOutput::adopt(std::move(*folder), name);
    if (name == "link.mp4") {
      EXPECT_FALSE(adopted.ok());
      continue;
    }
    ASSERT_TRUE(adopted.ok()) << adopted.error();
    auto placed = adopted->place(*parent, "out.mp4", 0640);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(read_file(dir.path() / "out.mp4"), "cut");
    EXPECT_EQ(mode_of(dir.path() / "out.mp4"), 0640);
  }
  EXPECT_EQ(mode_of(elsewhere / "victim"), 0600);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"out.mp4"}));
}

// An input is looked at before anything reads it: a pipe (as a device) at
// the user's name is refused without being opened for reading, which could
// act on it; a file is opened through that very look, and tools read it.
TEST(OpenedInput, RefusesAPipeWithoutOpeningItAndReadsAFileOpened) {
  ScratchDir dir;
  const fs::path pipe = dir.path() / "pipe.mp4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.ok());
  ASSERT_GE(::inotify_add_watch(watch.get(), pipe.c_str(), IN_OPEN), 0);
  EXPECT_FALSE(OpenedInput::open(pipe).ok());
  char events[256];
  EXPECT_LT(::read(watch.get(), events, sizeof events), 0) << "the pipe was opened";

  write_file(dir.path() / "a.mp4", "the user's film");
  auto opened = OpenedInput::open(dir.path() / "a.mp4");
  ASSERT_TRUE(opened.ok()) << opened.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "a.mp4").c_str(), &st), 0);
  EXPECT_EQ(opened->identity(), identity_of(st));
  fs::rename(dir.path() / "a.mp4", dir.path() / "moved.mp4");
  write_file(dir.path() / "a.mp4", "another file");
  EXPECT_FALSE(opened->still_named());
  EXPECT_EQ(read_file(opened->read_path()), "the user's film");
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
