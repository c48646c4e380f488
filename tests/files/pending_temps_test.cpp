#include "files/pending_temps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/recording_shell.h"
#include "files/temp_folder.h"
#include "files/utf8.h"
#include "support/files.h"
#include "support/fuse_drive.h"
#include "support/list_folder.h"
#include "support/other_user.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::files {
namespace {
namespace fs = std::filesystem;

using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;

FileStamp stamp_at(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return stamp_of(st);
}

FileIdentity identity_at(const fs::path& path) { return stamp_at(path).identity; }

// The list's line for a folder, as the program writes it.
std::string line_of(const fs::path& path, FileIdentity id, const std::string& marker = {}) {
  return path.string() + "\t" + std::to_string(id.device) + ":" + std::to_string(id.inode) +
         (marker.empty() ? "" : "\t" + marker) + "\n";
}

// The marker the program put in a folder it made ("" when none).
std::string marker_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kFolderMarkerPrefix)) return name;
  }
  return {};
}

// The list's line for a folder the program made, with its marker.
std::string made_line(const fs::path& folder) { return line_of(folder, identity_at(folder), marker_in(folder)); }

// A piece of a run, in the private folder of a tool's output inside the
// task's own.
const fs::path kPiece = fs::path("clip.brova-tmp.Ab12Cd") / "clip.brova-tmp.t0.mp4";

// A folder as the program makes one, with what a run leaves in it.
fs::path made_folder(const fs::path& path) {
  fs::create_directory(path);
  fs::permissions(path, fs::perms(0700));
  write_file(path / "clip.brova-tmp.mp4", "partial");
  fs::create_directory(path / kPiece.parent_path());
  write_file(path / kPiece, "piece");
  return path;
}

// What made_folder makes in a folder, inside it.
const fs::path kMadeInside[] = {"clip.brova-tmp.mp4", kPiece.parent_path(), kPiece};

// The list's line for something the program made inside the listed folder
// that holds `marker`.
std::string made_inside_line(const fs::path& path, const std::string& marker) {
  const FileStamp made = stamp_at(path);
  return fmt::format("{}\t{}:{}\t{}\tmade\t{}\n", path.string(), made.identity.device, made.identity.inode, marker,
                     made.modified_ns);
}

// A folder as the program makes one, with its marker, and the list's lines
// for it and for what it made in it.
std::string listed_made_folder(const fs::path& path, const std::string& marker = ".brova-mark.Test0Marker") {
  made_folder(path);
  write_file(path / marker, "");
  std::string lines = line_of(path, identity_at(path), marker);
  for (const auto& inside : kMadeInside) lines += made_inside_line(path / inside, marker);
  return lines;
}

// Only a listed folder that is still the very one made (its marker, its
// owner) goes, with what the program made in it. Lines of older programs
// without an identity or a marker, ordinary files and folders, and a folder
// of the same name that is another one are left alone; the list ends empty.
TEST(LoadPendingTemps, RemovesOnlyTheFoldersItMade) {
  ScratchDir dir;
  const fs::path ours = dir / "clip.brova-tmp.aB3xYz";
  const std::string ours_lines = listed_made_folder(ours);
  const fs::path spaced = dir / "b.brova-tmp.Qw12Er";
  const std::string spaced_made = listed_made_folder(spaced, ".brova-mark.Spaced1");
  const fs::path old_line = made_folder(dir / "old.brova-tmp.Zz99Yy");
  const fs::path old_identity = made_folder(dir / "older.brova-tmp.Zz99Yy");
  const fs::path old_file = dir / "old.brova-tmp.mp4";
  write_file(old_file, "an older program's temporary, or a user's file renamed to its name");
  const fs::path users = made_folder(dir / "holiday");
  const fs::path other = made_folder(dir / "other.brova-tmp.Pp00Oo");
  const fs::path list = dir / "data" / kPendingTempsFile;
  fs::create_directories(list.parent_path());
  const FileIdentity spaced_id = identity_at(spaced);
  const std::string spaced_line = "  " + spaced.string() + " \t" + std::to_string(spaced_id.device) + ":" +
                                  std::to_string(spaced_id.inode) + "\t.brova-mark.Spaced1 \r\n";
  write_file(list, ours_lines + "\n" + spaced_line +  // blanks around, CR LF, an empty line
                       spaced_made.substr(spaced_made.find('\n') + 1) +
                       old_line.string() + "\n" + old_file.string() + "\n" +  // an older program's lines
                       old_line.string() + "\t12:x\n" +                        // no identity either
                       line_of(old_identity, identity_at(old_identity)) +       // nor a marker
                       line_of(users, identity_at(users)) +                     // not a temporary's name
                       line_of(other, identity_at(users)) +                     // not the folder made there
                       line_of("x.brova-tmp.aaaaaa", identity_at(ours)) +       // relative
                       line_of(dir / "gone.brova-tmp.aaaaaa", identity_at(ours)));

  auto loaded = load_pending_temps(testing::list_folder(list));
  EXPECT_EQ(loaded.deleted, (std::vector<fs::path>{ours, spaced}));
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_FALSE(fs::exists(spaced));
  for (const auto& kept : {old_line, old_identity, users, other}) EXPECT_EQ(read_file(kept / kPiece), "piece") << kept;
  EXPECT_TRUE(fs::exists(old_file));
  ASSERT_TRUE(loaded.temps);
  EXPECT_EQ(loaded.temps->list_path, list);
  EXPECT_EQ(fs::file_size(list), 0u);
}

TEST(LoadPendingTemps, MissingOrDamagedListStillLeavesAnEmptyList) {
  ScratchDir dir;
  const fs::path list = dir.path() / "new" / "folder" / kPendingTempsFile;
  load_pending_temps(testing::list_folder(list));
  EXPECT_TRUE(fs::exists(list));

  // A line that is not UTF-8 (written by hand, or by an older program)
  // spoils nothing: the other lines still count.
  const fs::path temp = dir / "a.brova-tmp.aaaaaa";
  write_file(list, "\xff\xfe\n" + listed_made_folder(temp));
  EXPECT_EQ(load_pending_temps(testing::list_folder(list)).deleted, (std::vector<fs::path>{temp}));
  EXPECT_EQ(fs::file_size(list), 0u);
}

// A FIFO (or a link) at the list's path is no list: the start goes on.
TEST(LoadPendingTemps, AFifoOrLinkAtThePathNeverBlocks) {
  ScratchDir dir;
  const fs::path list = dir.path() / kPendingTempsFile;
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  auto loaded = load_pending_temps(testing::list_folder(list));
  EXPECT_TRUE(loaded.deleted.empty());
  ASSERT_TRUE(loaded.temps);
  record_pending_temp(*loaded.temps, dir.path() / "x.brova-tmp.mp4", {}, "");  // no reader: must not block either
  EXPECT_TRUE(fs::is_fifo(list));

  fs::remove(list);
  write_file(dir.path() / "target", "keep");
  fs::create_symlink(dir.path() / "target", list);
  load_pending_temps(testing::list_folder(list));
  EXPECT_EQ(testing::read_file(dir.path() / "target"), "keep");
}

TEST(RecordPendingTemp, AppendsWholeLinesFromManyThreads) {
  ScratchDir dir;
  PendingTemps temps(testing::list_folder(dir.path() / kPendingTempsFile));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i)
          record_pending_temp(temps, dir.path() / ("t" + std::to_string(t) + "-" + std::to_string(i) + ".brova-tmp"),
                              {static_cast<dev_t>(t), static_cast<ino_t>(i)}, "");
      });
  }
  const std::string text = read_file(temps.list_path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
  EXPECT_NE(text.find((dir.path() / "t3-49.brova-tmp").string() + "\t3:49\n"), std::string::npos);

  // A name with a line break or a tab stays one line, and reads back as itself.
  record_pending_temp(temps, dir.path() / "a\n/etc/passwd.brova-tmp\t1:2", {7, 8}, "");
  const std::string after = read_file(temps.list_path);
  EXPECT_EQ(after, text + (dir.path() / "a\\x0a/etc/passwd.brova-tmp\\x091:2").string() + "\t7:8\n");
}

// Names are bytes: Latin-1 names in folder and file, blanks at the ends, tabs
// and backslashes are listed so that the list stays UTF-8 text, and the next
// start removes exactly those folders.
TEST(PendingTemps, AnyPathSurvivesTheList) {
  ScratchDir dir;
  const fs::path folder = dir.path() / "v\xed" "deos";
  fs::create_directory(folder);
  std::vector<fs::path> temps = {folder / "caf\xe9.brova-tmp.aaaaaa", folder / " x\\y.brova-tmp.a\t1:2 ",
                                 folder / "\xe9t\xe9.brova-tmp.XXXXXX"};
  const std::string marker = ".brova-mark.Any0Path";
  for (const auto& temp : temps) listed_made_folder(temp, marker);
  const fs::path list = dir.path() / kPendingTempsFile;
  {
    PendingTemps pending(testing::list_folder(list));
    for (const auto& temp : temps) {
      record_pending_temp(pending, temp, identity_at(temp), marker);
      for (const auto& inside : kMadeInside) record_made_inside(pending, temp / inside, stamp_at(temp / inside), marker);
    }
    record_pending_temp(pending, folder / "gone.brova-tmp.aaaaaa", identity_at(temps[0]), "");
    forget_pending_temp(pending, folder / "gone.brova-tmp.aaaaaa");
    EXPECT_TRUE(is_valid_utf8(read_file(list))) << read_file(list);
  }
  auto loaded = load_pending_temps(testing::list_folder(list));
  EXPECT_EQ(loaded.deleted, temps);
  for (const auto& temp : temps) EXPECT_FALSE(fs::exists(temp)) << temp;
}

TEST(ForgetPendingTemp, TakesOnlyThatPathOffTheList) {
  ScratchDir dir;
  PendingTemps temps(testing::list_folder(dir.path() / kPendingTempsFile));
  for (const char* name : {"a.brova-tmp.aaaaaa", "b.brova-tmp.bbbbbb", "a.brova-tmp.aaaaaa.x"})
    record_pending_temp(temps, dir.path() / name, {1, 2}, "");
  record_made_inside(temps, dir / "a.brova-tmp.aaaaaa" / "piece.mp4", FileStamp{{1, 3}}, ".brova-mark.A1");
  forget_pending_temp(temps, dir.path() / "a.brova-tmp.aaaaaa");
  EXPECT_EQ(read_file(temps.list_path),
            line_of(dir / "b.brova-tmp.bbbbbb", {1, 2}) + line_of(dir / "a.brova-tmp.aaaaaa.x", {1, 2}));
  const std::string kept = read_file(temps.list_path);
  forget_pending_temp(temps, dir.path() / "never-listed.brova-tmp");  // no change, no failure
  EXPECT_EQ(read_file(temps.list_path), kept);
}

// While another program runs, what it listed may be in use: a second start
// removes nothing and keeps the lines for a later start.
TEST(LoadPendingTemps, LeavesTheListAloneWhileAnotherProgramHoldsIt) {
  ScratchDir dir;
  const fs::path list = dir.path() / kPendingTempsFile;
  const fs::path temp = dir / "in-use.brova-tmp.aaaaaa";
  const std::string lines = listed_made_folder(temp);
  auto running = load_pending_temps(testing::list_folder(list));
  write_file(list, lines);

  auto second = load_pending_temps(testing::list_folder(list));
  EXPECT_TRUE(second.deleted.empty());
  EXPECT_TRUE(fs::exists(temp / kPiece));
  EXPECT_EQ(read_file(list), lines);

  running = {};
  second = {};  // both programs ended
  EXPECT_EQ(load_pending_temps(testing::list_folder(list)).deleted, (std::vector<fs::path>{temp}));
}

// A listed folder swapped for a link (to a folder whose identity the line
// even names) is not reached through the link.
TEST(LoadPendingTemps, NeverFollowsALinkAtAListedName) {
  ScratchDir dir;
  ScratchDir elsewhere;
  made_folder(elsewhere / "cut.brova-tmp.Qw12Er");
  const fs::path swapped = dir / "cut.brova-tmp.Qw12Er";
  fs::create_directory_symlink(elsewhere / "cut.brova-tmp.Qw12Er", swapped);
  const fs::path list = dir / kPendingTempsFile;
  write_file(list, line_of(swapped, identity_at(elsewhere / "cut.brova-tmp.Qw12Er")));
  EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
  EXPECT_EQ(read_file(elsewhere / "cut.brova-tmp.Qw12Er" / kPiece), "piece");
  EXPECT_TRUE(fs::is_symlink(swapped));
}

TEST(PendingTempList, RecordsOnlyOnceStateIsManaged) {
  ScratchDir dir;
  auto app = std::make_shared<App>(std::make_shared<RecordingShell>());
  const auto list = pending_temp_list(app);
  const fs::path temp = dir.path() / "x.brova-tmp.aaaaaa";
  const std::string marker = std::string(kFolderMarkerPrefix) + "abc123";
  list.add(temp, {1, 2}, marker);  // nothing managed yet: no effect, no failure

  auto temps = std::make_shared<PendingTemps>(testing::list_folder(dir.path() / kPendingTempsFile));
  app->manage(temps);
  EXPECT_FALSE(fs::exists(temps->list_path));
  list.add(temp, {1, 2}, marker);
  EXPECT_EQ(read_file(temps->list_path), line_of(temp, {1, 2}, marker));
  list.drop(temp);
  EXPECT_EQ(read_file(temps->list_path), "");
}

// What a program does before it is killed mid-task: its private folder in
// `parent` is made and listed, the run writes a piece and a subfolder.
[[noreturn]] void make_a_folder_then_get_killed(const fs::path& list, const fs::path& parent) {
  auto app = std::make_shared<App>(std::make_shared<RecordingShell>());
  app->manage(load_pending_temps(testing::list_folder(list)).temps);
  auto in = FolderHandle::open(parent);
  if (!in) ::_exit(1);
  auto folder = TempFolder::create(*in, "clip", pending_temp_list(app));
  if (!folder) ::_exit(2);
  made_folder(folder->listed_path());
  for (const auto& inside : kMadeInside) folder->note_made(inside, stamp_at(folder->listed_path() / inside));
  ::kill(::getpid(), SIGKILL);
  ::_exit(3);
}

// The folder a killed program left in `parent`.
fs::path left_by_a_killed_program(const fs::path& list, const fs::path& parent) {
  EXPECT_EXIT(make_a_folder_then_get_killed(list, parent), ::testing::KilledBySignal(SIGKILL), "");
  for (const auto& entry : fs::directory_iterator(parent)) {
    if (entry.path().filename().string().starts_with(".clip.brova-tmp.")) return entry.path();
  }
  ADD_FAILURE() << "no folder left in " << parent;
  return {};
}

// A killed task's folder that cannot be removed at the next start (a file
// in it cannot be removed) stays listed, its marker kept,, start after start, and goes at the
// first start once it can. A folder that a finished run could not remove
// stays listed the same way.
TEST(LoadPendingTemps, AFolderThatCannotGoYetStaysListedUntilItGoes) {
  ScratchDir dir;
  const fs::path list = dir / "data" / kPendingTempsFile;
  const fs::path left = left_by_a_killed_program(list, dir.path());
  ASSERT_FALSE(left.empty());
  const std::string lines = read_file(list);
  ASSERT_TRUE(lines.starts_with(made_line(left)));
  if (!testing::freeze_folder(left / kPiece.parent_path(), true)) GTEST_SKIP() << "no immutable files here";

  for (int start = 0; start < 2; ++start) {
    EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
    EXPECT_TRUE(fs::exists(left / kPiece));
    EXPECT_FALSE(fs::exists(left / "clip.brova-tmp.mp4"));  // what could go, went
    EXPECT_EQ(read_file(list), lines);
  }
  ASSERT_TRUE(testing::freeze_folder(left / kPiece.parent_path(), false));
  EXPECT_EQ(load_pending_temps(testing::list_folder(list)).deleted, (std::vector<fs::path>{left}));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(read_file(list), "");

  // In the running program: the folder outlives its run, and stays listed.
  auto app = std::make_shared<App>(std::make_shared<RecordingShell>());
  app->manage(load_pending_temps(testing::list_folder(list)).temps);
  fs::path kept;
  {
    auto folder = TempFolder::create(*FolderHandle::open(dir.path()), "clip", pending_temp_list(app));
    ASSERT_TRUE(folder.ok()) << folder.error();
    kept = made_folder(folder->listed_path());
    for (const auto& inside : kMadeInside) folder->note_made(inside, stamp_at(kept / inside));
    ASSERT_TRUE(testing::freeze_folder(kept / kPiece.parent_path(), true));
  }
  EXPECT_TRUE(fs::exists(kept / kPiece));
  EXPECT_TRUE(read_file(list).starts_with(made_line(kept)));
  ASSERT_TRUE(testing::freeze_folder(kept / kPiece.parent_path(), false));
  app.reset();
  EXPECT_EQ(load_pending_temps(testing::list_folder(list)).deleted, (std::vector<fs::path>{kept}));
}

// Another user, between the kill and the next start, renames the listed
// folder away and renames a folder of the user's (files and a subfolder)
// to its name: in a share open to all without the sticky bit, and in a
// folder of theirs inside a sticky share. The swap really happened (the
// name holds the user's folder), and the next start leaves it whole.
TEST(LoadPendingTemps, AFolderSwappedInUnderAListedNameIsLeftWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kOther = 65534;
  struct Share {
    const char* name;
    int mode;
    bool theirs;  // the export goes into a folder of the other user's
  };
  for (const Share& share : {Share{"0777", 0777, false}, Share{"1777", 01777, true}}) {
    SCOPED_TRACE(share.name);
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    fs::path out = dir / "share";
    fs::create_directory(out);
    fs::permissions(out, static_cast<fs::perms>(share.mode));
    if (share.theirs) {
      out /= "theirs";
      fs::create_directory(out);
      ASSERT_EQ(::chown(out.c_str(), kOther, kOther), 0);
      fs::permissions(out, fs::perms(01777));
    }
    const fs::path list = dir / "data" / kPendingTempsFile;
    const fs::path listed = left_by_a_killed_program(list, out);
    ASSERT_FALSE(listed.empty());
    const FileIdentity made = identity_at(listed);
    const fs::path mine = made_folder(out / "mine");
    write_file(mine / "notes.txt", "the user's notes");
    const FileIdentity users = identity_at(mine);

    const std::string swap = fmt::format(
        "setpriv --reuid={0} --regid={0} --clear-groups sh -c 'cd \"$1\" && mv \"$2\" \"$2.moved\" && mv mine \"$2\"' "
        "other {1} {2}",
        kOther, testing::shell_quoted(out.string()), testing::shell_quoted(listed.filename().string()));
    ASSERT_EQ(std::system(swap.c_str()), 0);
    ASSERT_EQ(identity_at(listed), users);  // the listed name now holds the user's folder
    ASSERT_EQ(identity_at(out / (listed.filename().string() + ".moved")), made);

    auto loaded = load_pending_temps(testing::list_folder(list));
    EXPECT_TRUE(loaded.deleted.empty());
    EXPECT_EQ(identity_at(listed), users);
    EXPECT_EQ(read_file(listed / "notes.txt"), "the user's notes");
    EXPECT_EQ(read_file(listed / "clip.brova-tmp.mp4"), "partial");
    EXPECT_EQ(read_file(listed / kPiece), "piece");
    EXPECT_EQ(read_file(list), "");  // the name no longer leads to the folder made
  }
}

// "share" in `dir`: a folder everyone may write to, without the sticky bit.
fs::path open_share(const ScratchDir& dir) {
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path share = dir / "share";
  fs::create_directory(share);
  fs::permissions(share, fs::perms(0777));
  return share;
}

// A listed folder holding files the program never makes (another program
// saved them there while it had another name): the next start removes only
// what the program made, and the folder stays listed, with its marker, for
// as long as anything else is in it.
TEST(LoadPendingTemps, RemovesOnlyTheNamesItMakesFromAListedFolder) {
  ScratchDir dir;
  const fs::path list = dir / "data" / kPendingTempsFile;
  const fs::path left = left_by_a_killed_program(list, dir.path());
  ASSERT_FALSE(left.empty());
  const std::string line = read_file(list);
  write_file(left / "holiday.mp4", "the user's export");
  write_file(left / "note.txt", "the user's note");
  fs::create_directory(left / "trip");
  write_file(left / "trip" / "day1.mp4", "the user's day");

  EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
  EXPECT_EQ(read_file(left / "holiday.mp4"), "the user's export");
  EXPECT_EQ(read_file(left / "note.txt"), "the user's note");
  EXPECT_EQ(read_file(left / "trip" / "day1.mp4"), "the user's day");
  EXPECT_FALSE(fs::exists(left / "clip.brova-tmp.mp4"));
  EXPECT_FALSE(fs::exists(left / kPiece.parent_path()));
  EXPECT_EQ(read_file(list), line);

  fs::remove_all(left / "trip");
  fs::remove(left / "holiday.mp4");
  fs::remove(left / "note.txt");
  EXPECT_EQ(load_pending_temps(testing::list_folder(list)).deleted, (std::vector<fs::path>{left}));
  EXPECT_EQ(read_file(list), "");
}

// A listed folder whose parent is missing: on the drive that held it (the
// parent renamed away by someone, say) nothing at that path is ours any
// more and the line goes; a drive that is away (its folders gone, what is
// left above them another device) keeps the line for when it is back.
TEST(LoadPendingTemps, AMissingParentKeepsTheLineOnlyWhileItsDriveIsAway) {
  ScratchDir dir;
  const fs::path share = open_share(dir);
  fs::create_directory(share / "A");
  fs::permissions(share / "A", fs::perms(0777));
  const fs::path list = dir / "data" / kPendingTempsFile;
  const fs::path left = left_by_a_killed_program(list, share / "A");
  ASSERT_FALSE(left.empty());
  ASSERT_TRUE(testing::as_other_user_or_self(R"(mv "$1/A" "$1/A2")", {share.string()}));

  EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
  EXPECT_EQ(read_file(list), "");
  ASSERT_TRUE(testing::as_other_user_or_self(R"(mv "$1/A2" "$1/A")", {share.string()}));
  EXPECT_EQ(read_file(left / kPiece), "piece");  // not ours to find again

  struct stat above {};
  ASSERT_EQ(::stat(dir.path().c_str(), &above), 0);
  const fs::path on_drive = dir / "media" / "STICK" / "clip.brova-tmp.Zx81Yw";
  const std::string away = line_of(on_drive, {above.st_dev + 1, 7}, std::string(kFolderMarkerPrefix) + "abc");
  write_file(list, away);
  EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
  EXPECT_EQ(read_file(list), away);
}

// A link put above the listed folder's missing parent, leading to another
// device, does not pass for a drive that is away: the line goes.
TEST(LoadPendingTemps, ALinkAboveTheMissingParentIsNoDriveAway) {
  ScratchDir dir;
  const fs::path share = open_share(dir);
  fs::create_directories(share / "A" / "B");
  fs::permissions(share / "A", fs::perms(0777));
  const fs::path list = dir / "data" / kPendingTempsFile;
  const fs::path left = left_by_a_killed_program(list, share / "A" / "B");
  ASSERT_FALSE(left.empty());
  ASSERT_TRUE(testing::as_other_user_or_self(R"(cd "$1" && mv A A2 && ln -s /proc A)", {share.string()}));

  for (int start = 0; start < 2; ++start) {
    EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
    EXPECT_EQ(read_file(list), "") << "start " << start;
  }
}

// Another user renames a killed task's listed folder to a name the user
// saves into; the user saves "holiday.brova-tmp.mp4" there with another
// program and saves over a file the program made there, under its very
// name; the other user renames the folder back. The next start removes
// only what the program made (its name and its identity): both of the
// user's files stay, and so does the folder, listed.
TEST(LoadPendingTemps, AFileOfTheUsersNamedLikeOursIsNeverRemoved) {
  ScratchDir dir;
  const fs::path share = open_share(dir);
  const fs::path list = dir / "data" / kPendingTempsFile;
  const fs::path left = left_by_a_killed_program(list, share);
  ASSERT_FALSE(left.empty());
  const std::string lines = read_file(list);
  ASSERT_TRUE(testing::as_other_user_or_self(R"(cd "$1" && mv "$2" Videos)", {share.string(), left.filename().string()}));
  const fs::path videos = share / "Videos";
  write_file(videos / "holiday.brova-tmp.mp4", "the user's holiday");
  // Saved whole beside, then renamed over: a new file under the made one's name.
  write_file(videos / "save.part", "the user's clip");
  fs::rename(videos / "save.part", videos / "clip.brova-tmp.mp4");
  ASSERT_TRUE(testing::as_other_user_or_self(R"(cd "$1" && mv Videos "$2")", {share.string(), left.filename().string()}));

  EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
  EXPECT_EQ(read_file(left / "holiday.brova-tmp.mp4"), "the user's holiday");
  EXPECT_EQ(read_file(left / "clip.brova-tmp.mp4"), "the user's clip");
  EXPECT_FALSE(fs::exists(left / kPiece.parent_path()));  // made by the program: gone
  EXPECT_EQ(read_file(list), lines);
}

// A listed folder that cannot be removed once emptied (its parent does not
// let it go) keeps its marker: the next start still knows it for ours and
// removes it once it can.
TEST(LoadPendingTemps, AFolderThatCannotBeRemovedKeepsItsMarker) {
  ScratchDir dir;
  const fs::path share = dir / "share";
  fs::create_directory(share);
  const fs::path list = dir / "data" / kPendingTempsFile;
  const fs::path left = left_by_a_killed_program(list, share);
  ASSERT_FALSE(left.empty());
  const std::string marker = marker_in(left);
  ASSERT_FALSE(marker.empty());
  const std::string lines = read_file(list);
  if (!testing::freeze_folder(share, true)) GTEST_SKIP() << "no immutable folders here";

  EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
  EXPECT_EQ(marker_in(left), marker);
  EXPECT_FALSE(fs::exists(left / "clip.brova-tmp.mp4"));
  EXPECT_EQ(read_file(list), lines);

  ASSERT_TRUE(testing::freeze_folder(share, false));
  EXPECT_EQ(load_pending_temps(testing::list_folder(list)).deleted, (std::vector<fs::path>{left}));
  EXPECT_FALSE(fs::exists(left));
}

// A listed folder is known by the marker the program put in it, not by its
// inode number: when a freed number went to a folder of the user's that
// another user then renamed to the listed name, the next start leaves that
// folder whole; a folder of ours found again with another number (a drive
// mounted anew) still goes.
TEST(LoadPendingTemps, KnowsItsFoldersByTheirMarkerNotTheirNumber) {
  ScratchDir dir;
  const fs::path share = open_share(dir);
  const fs::path list = dir / "data" / kPendingTempsFile;
  const fs::path listed = left_by_a_killed_program(list, share);
  ASSERT_FALSE(listed.empty());
  const std::string marker = marker_in(listed);
  ASSERT_FALSE(marker.empty());
  // The user removes the leftover; the user's next folder gets its number
  // (written into the line as a reused number would be).
  fs::remove_all(listed);
  const fs::path mine = made_folder(share / "mine");
  write_file(mine / "notes.txt", "the user's notes");
  const FileIdentity users = identity_at(mine);
  write_file(list, line_of(listed, users, marker));
  ASSERT_TRUE(testing::as_other_user_or_self(R"(cd "$1" && mv mine "$2")", {share.string(), listed.filename().string()}));
  ASSERT_EQ(identity_at(listed), users);  // the swap happened: the listed name and number are the user's folder
  EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
  EXPECT_EQ(read_file(listed / "notes.txt"), "the user's notes");
  EXPECT_EQ(read_file(listed / kPiece), "piece");

  // Remounted: the folder made is there with its marker, under another number.
  const fs::path again = left_by_a_killed_program(list, dir.path());
  ASSERT_FALSE(again.empty());
  ASSERT_NE(identity_at(again), (FileIdentity{1, 2}));
  const std::string made_lines = read_file(list).substr(made_line(again).size());
  write_file(list, line_of(again, {1, 2}, marker_in(again)) + made_lines);
  EXPECT_EQ(load_pending_temps(testing::list_folder(list)).deleted, (std::vector<fs::path>{again}));
  EXPECT_FALSE(fs::exists(again));
}

// The list `lines` as an older program wrote it: what was made inside a
// folder listed without its time.
std::string without_made_times(const std::string& lines) {
  return std::regex_replace(lines, std::regex("\tmade\t-?[0-9]+\n"), "\tmade\n");
}

// The list `lines` with the line for `made` naming the inode number
// `inode`: as a drive that gives a freed number to the next file has it.
std::string with_number(const std::string& lines, const fs::path& made, ino_t inode) {
  const std::string start = made.string() + "\t";
  const auto line = lines.find(start);
  if (line == std::string::npos) {
    ADD_FAILURE() << made << " is not listed";
    return lines;
  }
  const auto colon = lines.find(':', line + start.size());
  const auto end = lines.find('\t', colon);
  return lines.substr(0, colon + 1) + std::to_string(inode) + lines.substr(end);
}

// On a stick open to all (NTFS as ntfs-3g mounts it by default, every file
// the mounting user's), another user removes a file that a killed task made
// in its listed folder. With the stick plugged in again, the user copies an
// older file onto it, keeping its time, which gets the record number of the
// file removed, and the other user moves it to the listed path. The next
// start leaves it whole, and the folder, listed; what the task made and
// wrote there still goes.
TEST(LoadPendingTemps, AFileMovedOntoAListedPathUnderItsNumberStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  testing::FuseDrive drive(testing::FuseDrive::Format::ntfs, testing::FuseDrive::Access::open_to_all);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  fs::permissions(drive.path().parent_path(), fs::perms(0755));  // the other user reaches the stick
  ScratchDir dir;
  const fs::path list = dir / "data" / kPendingTempsFile;
  const fs::path left = left_by_a_killed_program(list, drive.path());
  ASSERT_FALSE(left.empty());
  const fs::path made = left / "clip.brova-tmp.mp4";
  ASSERT_TRUE(testing::as_other_user_or_self(R"(rm "$1")", {made.string()}));
  ASSERT_TRUE(drive.remount());
  const fs::path holiday = dir / "holiday.mp4";
  write_file(holiday, "the user's holiday");
  ASSERT_EQ(std::system(("touch -d '1 day ago' " + testing::shell_quoted(holiday.string()) + " && cp -p " +
                         testing::shell_quoted(holiday.string()) + " " + testing::shell_quoted(drive.path().string()))
                            .c_str()),
            0);
  ASSERT_TRUE(testing::as_other_user_or_self(R"(mv "$1" "$2")", {(drive.path() / "holiday.mp4").string(), made.string()}));
  // ntfs-3g gives the freed record again; should it ever not, the list names
  // the number the drive gave, as a drive that reuses numbers would.
  const std::string lines = with_number(read_file(list), made, identity_at(made).inode);
  write_file(list, lines);

  EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
  EXPECT_EQ(read_file(made), "the user's holiday");
  EXPECT_FALSE(fs::exists(left / kPiece.parent_path()));
  EXPECT_EQ(read_file(list), lines);
}

// A file of another user's at a listed path, under the number listed and
// written after the program listed it (in a listed folder others can write
// in, the drive giving the number again): its owner tells it apart, and it
// stays.
TEST(LoadPendingTemps, AnotherUsersFileUnderAListedNumberStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchDir dir;
  const fs::path share = open_share(dir);
  const fs::path list = dir / "data" / kPendingTempsFile;
  const fs::path left = left_by_a_killed_program(list, share);
  ASSERT_FALSE(left.empty());
  fs::permissions(left, fs::perms(0777));
  const fs::path made = left / "clip.brova-tmp.mp4";
  ASSERT_TRUE(testing::as_other_user_or_self(R"(rm "$1" && printf 'his' > "$1")", {made.string()}));
  const std::string lines = with_number(read_file(list), made, identity_at(made).inode);
  write_file(list, lines);

  EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
  EXPECT_EQ(read_file(made), "his");
  EXPECT_FALSE(fs::exists(left / kPiece.parent_path()));
  EXPECT_EQ(read_file(list), lines);
}

// Lines of older programs list what was made inside a folder without its
// time: that counts only in a folder nobody else can write in. Elsewhere
// what they name stays, and so does the folder, listed.
TEST(LoadPendingTemps, AnOlderProgramsMadeLinesCountOnlyInAPrivateFolder) {
  for (const bool open_to_others : {false, true}) {
    SCOPED_TRACE(open_to_others ? "a folder others can write in" : "a private folder");
    ScratchDir dir;
    const fs::path list = dir / "data" / kPendingTempsFile;
    const fs::path left = left_by_a_killed_program(list, dir.path());
    ASSERT_FALSE(left.empty());
    if (open_to_others) fs::permissions(left, fs::perms(0777));
    const std::string lines = without_made_times(read_file(list));
    ASSERT_NE(lines, read_file(list));
    write_file(list, lines);
    if (!open_to_others) {
      EXPECT_EQ(load_pending_temps(testing::list_folder(list)).deleted, (std::vector<fs::path>{left}));
      continue;
    }
    EXPECT_TRUE(load_pending_temps(testing::list_folder(list)).deleted.empty());
    EXPECT_EQ(read_file(left / kPiece), "piece");
    EXPECT_EQ(read_file(list), lines);
  }
}

TEST(RemoveJoinListsAndGraphs, DeletesOnlyExactlyNamedFiles) {
  ScratchDir dir;
  for (const char* name : {"brova-join-12-3.txt", "brova-join-1.txt", "brova-graph-12-3.txt", "Brova-join-12-3.txt",
                           "brova-join-12-3.TXT", "brova-graph-12-3.TXT", "other.txt"})
    write_file(dir.path() / name, "file '/x'\n");
  fs::create_directory(dir.path() / "brova-join-dir.txt");
  write_file(dir / "kept", "the link's target");
  fs::create_symlink(dir / "kept", dir / "brova-join-link.txt");

  EXPECT_EQ(remove_join_lists_and_graphs(dir.path()), 4u);
  for (const char* gone : {"brova-join-12-3.txt", "brova-join-1.txt", "brova-graph-12-3.txt", "brova-join-link.txt"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / gone))) << gone;
  for (const char* kept : {"Brova-join-12-3.txt", "brova-join-12-3.TXT", "brova-graph-12-3.TXT", "brova-join-dir.txt"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  EXPECT_EQ(read_file(dir / "kept"), "the link's target");
  EXPECT_EQ(remove_join_lists_and_graphs(dir.path() / "absent"), 0u);
}

TEST(CleanupTemps, StartUpDeletesLeftoversAndRegistersTheList) {
  ScratchDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "share").string());
  ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  const fs::path app_data = dir.path() / "share" / "brova";
  const fs::path user_temp = dir.path() / "run" / "brova";
  fs::create_directories(app_data);
  fs::create_directories(user_temp);
  const fs::path leftover = dir / "video.brova-tmp.aaaaaa";
  const std::string leftover_lines = listed_made_folder(leftover);
  const fs::path users_own = dir.path() / "my.brova-tmp.notes.mp4.txt";  // an input, never listed by the runner
  const fs::path kept = dir.path() / "video.mp4";
  for (const auto& p : {users_own, kept}) write_file(p, "x");
  write_file(user_temp / "brova-join-7-1.txt", "x");
  write_file(app_data / kPendingTempsFile, leftover_lines + kept.string() + "\n");

  auto app = std::make_shared<App>(std::make_shared<RecordingShell>());
  cleanup_temps(app);

  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(users_own));
  EXPECT_FALSE(fs::exists(user_temp / "brova-join-7-1.txt"));
  EXPECT_EQ(fs::file_size(app_data / kPendingTempsFile), 0u);
  auto temps = app->try_state<PendingTemps>();
  ASSERT_TRUE(temps);
  EXPECT_EQ(temps->list_path, app_data / kPendingTempsFile);
}

// A run killed mid-way leaves in the work folder what its tools wrote by
// name. The next start clears it all, unless another program of the user's
// runs (it may be working there); never through a link.
TEST(CleanupTemps, AStartWithNothingRunningClearsTheWorkFolder) {
  ScratchDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "share").string());
  ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  const fs::path work = dir.path() / "cache" / "brova" / "trabajo";
  const fs::path list = dir.path() / "share" / "brova" / kPendingTempsFile;
  const auto start = [] { cleanup_temps(std::make_shared<App>(std::make_shared<RecordingShell>())); };
  start();  // an earlier run, which made the list
  const fs::path users = dir.path() / "mine.mp4";
  write_file(users, "the user's");
  fs::create_directories(work / "clip.brova-tmp.Ab12Cd" / "pieces");
  write_file(work / "clip.brova-tmp.Ab12Cd" / "head.mp4", "head");
  write_file(work / "clip.brova-tmp.Ab12Cd" / "pieces" / "check.txt", "check");
  write_file(work / "clip.brova-tmp.mp4", "sound");
  fs::create_symlink(users, work / "clip.brova-tmp.Ab12Cd" / "link.mp4");
  fs::permissions(work.parent_path(), fs::perms(0700));
  fs::permissions(work, fs::perms(0700));
  {
    // Another program runs: its work may be there.
    auto other = load_pending_temps(testing::list_folder(list));
    start();
    EXPECT_TRUE(fs::exists(work / "clip.brova-tmp.Ab12Cd" / "head.mp4"));
    EXPECT_TRUE(fs::exists(work / "clip.brova-tmp.mp4"));
  }
  start();
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_EQ(read_file(users), "the user's");

  // A link at the work folder's name leads to a folder of the user's: left whole.
  const fs::path mine = dir.path() / "mine";
  fs::create_directory(mine);
  write_file(mine / "notes.txt", "the user's");
  fs::remove(work);
  fs::create_directory_symlink(mine, work);
  start();
  EXPECT_EQ(read_file(mine / "notes.txt"), "the user's");
}

// A data base folder open to all and not sticky: another user can swap the
// program's folder for a link to his own after the start opened it. The
// list is reached only through the folder opened then: nothing it says is
// written to, or read from, his folder.
TEST(CleanupTemps, TheListIsNeverReachedThroughAFolderSwappedForALink) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms(0755));  // the other user reaches the base
  const fs::path base = dir.path() / "share";
  fs::create_directories(base);
  fs::permissions(base, fs::perms(0777));
  ScopedEnv data("XDG_DATA_HOME", base.string());
  ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  auto app = std::make_shared<App>(std::make_shared<RecordingShell>());
  cleanup_temps(app);
  auto temps = app->try_state<PendingTemps>();
  ASSERT_TRUE(temps);
  const fs::path temp = dir.path() / "clip.brova-tmp.Ab12Cd";
  const std::string marker = std::string(kFolderMarkerPrefix) + "abc123";
  record_pending_temp(*temps, temp, {1, 2}, marker);

  ASSERT_TRUE(testing::as_other_user_or_self(
      R"(cd "$1" && mv brova moved && mkdir his && chmod 777 his && printf '%s\tplanted\n' "$2" > his/pending-temps.txt &&
         chmod 666 his/pending-temps.txt && ln -s his brova)",
      {base.string(), temp.string()}));
  const std::string planted = read_file(base / "his" / kPendingTempsFile);
  const fs::path other = dir.path() / "other.brova-tmp.Ef34Gh";
  record_pending_temp(*temps, other, {3, 4}, marker);
  forget_pending_temp(*temps, temp);

  EXPECT_EQ(read_file(base / "his" / kPendingTempsFile), planted);
  EXPECT_EQ(read_file(base / "moved" / kPendingTempsFile), line_of(other, {3, 4}, marker));

  // A start while the link is there does not open the data folder through it.
  auto later = std::make_shared<App>(std::make_shared<RecordingShell>());
  cleanup_temps(later);
  EXPECT_EQ(read_file(base / "his" / kPendingTempsFile), planted);
  EXPECT_FALSE(later->try_state<PendingTemps>());
}

}  // namespace
}  // namespace brova::files
