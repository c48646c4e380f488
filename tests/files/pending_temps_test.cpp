#include "files/pending_temps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/recording_shell.h"
#include "files/utf8.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::files {
namespace {
namespace fs = std::filesystem;

using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;

TEST(LoadPendingTemps, DeletesOnlyOwnTempsAndEmptiesTheList) {
  ScratchDir dir;
  const fs::path temp = dir.path() / "clip.brova-tmp.mp4";
  const fs::path spaced = dir.path() / "b.brova-tmp";
  const fs::path user_file = dir.path() / "holiday.mp4";
  const fs::path relative_lookalike = "x.brova-tmp.mp4";
  for (const auto& p : {temp, spaced, user_file}) write_file(p, "x");
  const fs::path list = dir.path() / "data" / kPendingTempsFile;
  fs::create_directories(list.parent_path());
  write_file(list, temp.string() + "\r\n\n  " + spaced.string() + " \t\n" + user_file.string() + "\n" +
                       relative_lookalike.string() + "\n" + (dir.path() / "gone.brova-tmp").string());

  auto loaded = load_pending_temps(list);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(spaced));
  EXPECT_TRUE(fs::exists(user_file));
  EXPECT_EQ(loaded.deleted, (std::vector<fs::path>{temp, spaced}));
  ASSERT_TRUE(loaded.temps);
  EXPECT_EQ(loaded.temps->list_path, list);
  EXPECT_TRUE(fs::exists(list));
  EXPECT_EQ(fs::file_size(list), 0u);
}

TEST(LoadPendingTemps, MissingOrDamagedListStillLeavesAnEmptyList) {
  ScratchDir dir;
  const fs::path list = dir.path() / "new" / "folder" / kPendingTempsFile;
  load_pending_temps(list);
  EXPECT_TRUE(fs::exists(list));

  // A line that is not UTF-8 (written by hand, or by an older program)
  // spoils nothing: the other lines still count.
  const fs::path temp = dir.path() / "a.brova-tmp.mp4";
  write_file(temp, "x");
  write_file(list, "\xff\xfe\n" + temp.string() + "\n");
  EXPECT_EQ(load_pending_temps(list).deleted, (std::vector<fs::path>{temp}));
  EXPECT_EQ(fs::file_size(list), 0u);
}

// A FIFO (or a link) at the list's path is no list: the start goes on.
TEST(LoadPendingTemps, AFifoOrLinkAtThePathNeverBlocks) {
  ScratchDir dir;
  const fs::path list = dir.path() / kPendingTempsFile;
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  auto loaded = load_pending_temps(list);
  EXPECT_TRUE(loaded.deleted.empty());
  ASSERT_TRUE(loaded.temps);
  record_pending_temp(*loaded.temps, dir.path() / "x.brova-tmp.mp4");  // no reader: must not block either
  EXPECT_TRUE(fs::is_fifo(list));

  fs::remove(list);
  write_file(dir.path() / "target", "keep");
  fs::create_symlink(dir.path() / "target", list);
  load_pending_temps(list);
  EXPECT_EQ(testing::read_file(dir.path() / "target"), "keep");
}

TEST(RecordPendingTemp, AppendsWholeLinesFromManyThreads) {
  ScratchDir dir;
  PendingTemps temps(dir.path() / kPendingTempsFile);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i)
          record_pending_temp(temps, dir.path() / ("t" + std::to_string(t) + "-" + std::to_string(i) + ".brova-tmp"));
      });
  }
  const std::string text = read_file(temps.list_path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
  EXPECT_NE(text.find((dir.path() / "t3-49.brova-tmp").string() + "\n"), std::string::npos);

  // A name with a line break stays one line, and reads back as itself.
  record_pending_temp(temps, dir.path() / "a\n/etc/passwd.brova-tmp");
  const std::string after = read_file(temps.list_path);
  EXPECT_EQ(after, text + (dir.path() / "a\\x0a/etc/passwd.brova-tmp").string() + "\n");
}

// Names are bytes: Latin-1 names in folder and file, blanks at the ends and
// backslashes are listed so that the list stays UTF-8 text, and the next
// start deletes exactly those files.
TEST(PendingTemps, AnyPathSurvivesTheList) {
  ScratchDir dir;
  const fs::path folder = dir.path() / "v\xed" "deos";
  fs::create_directory(folder);
  const std::vector<fs::path> temps = {folder / "caf\xe9.brova-tmp.mp4", folder / " x\\y.brova-tmp.a ",
                                       folder / "\xe9t\xe9.brova-tmp.XXXXXX"};
  for (const auto& temp : temps) write_file(temp, "x");
  const fs::path list = dir.path() / kPendingTempsFile;
  {
    PendingTemps pending(list);
    for (const auto& temp : temps) record_pending_temp(pending, temp);
    record_pending_temp(pending, folder / "gone.brova-tmp.mp4");
    forget_pending_temp(pending, folder / "gone.brova-tmp.mp4");
    EXPECT_TRUE(is_valid_utf8(read_file(list))) << read_file(list);
  }
  auto loaded = load_pending_temps(list);
  EXPECT_EQ(loaded.deleted, temps);
  for (const auto& temp : temps) EXPECT_FALSE(fs::exists(temp)) << temp;
}

TEST(ForgetPendingTemp, TakesOnlyThatPathOffTheList) {
  ScratchDir dir;
  PendingTemps temps(dir.path() / kPendingTempsFile);
  for (const char* name : {"a.brova-tmp.mp4", "b.brova-tmp.mp4", "a.brova-tmp.mp4.x"})
    record_pending_temp(temps, dir.path() / name);
  forget_pending_temp(temps, dir.path() / "a.brova-tmp.mp4");
  EXPECT_EQ(read_file(temps.list_path),
            (dir.path() / "b.brova-tmp.mp4").string() + "\n" + (dir.path() / "a.brova-tmp.mp4.x").string() + "\n");
  const std::string kept = read_file(temps.list_path);
  forget_pending_temp(temps, dir.path() / "never-listed.brova-tmp");  // no change, no failure
  EXPECT_EQ(read_file(temps.list_path), kept);
}

// While another program runs, what it listed may be in use: a second start
// deletes nothing and keeps the lines for a later start.
TEST(LoadPendingTemps, LeavesTheListAloneWhileAnotherProgramHoldsIt) {
  ScratchDir dir;
  const fs::path list = dir.path() / kPendingTempsFile;
  const fs::path temp = dir.path() / "in-use.brova-tmp.mp4";
  write_file(temp, "being written");
  auto running = load_pending_temps(list);
  record_pending_temp(*running.temps, temp);

  auto second = load_pending_temps(list);
  EXPECT_TRUE(second.deleted.empty());
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_EQ(read_file(list), temp.string() + "\n");

  running = {};
  second = {};  // both programs ended
  EXPECT_EQ(load_pending_temps(list).deleted, (std::vector<fs::path>{temp}));
}

// A private temporary folder is removed only once empty, and a listed file
// inside one that was swapped for a link is not reached through the link.
TEST(LoadPendingTemps, RemovesPrivateFoldersButNeverThroughALink) {
  ScratchDir dir;
  const fs::path folder = dir.path() / "out.brova-tmp.aB3xYz";
  fs::create_directory(folder);
  write_file(folder / "out.brova-tmp.mp4", "partial");
  const fs::path swapped = dir.path() / "cut.brova-tmp.Qw12Er";
  ScratchDir elsewhere;
  write_file(elsewhere / "cut.brova-tmp.mp4", "a file the link points at");
  fs::create_directory_symlink(elsewhere.path(), swapped);
  const fs::path list = dir.path() / kPendingTempsFile;
  write_file(list, folder.string() + "\n" + (folder / "out.brova-tmp.mp4").string() + "\n" + swapped.string() +
                       "\n" + (swapped / "cut.brova-tmp.mp4").string() + "\n");
  auto loaded = load_pending_temps(list);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_file(elsewhere / "cut.brova-tmp.mp4"), "a file the link points at");
}

TEST(PendingTempRecorder, RecordsOnlyOnceStateIsManaged) {
  ScratchDir dir;
  auto app = std::make_shared<App>(std::make_shared<RecordingShell>());
  auto record = pending_temp_recorder(app);
  const fs::path temp = dir.path() / "x.brova-tmp.mp4";
  record(temp);  // nothing managed yet: no effect, no failure

  auto temps = std::make_shared<PendingTemps>(dir.path() / kPendingTempsFile);
  app->manage(temps);
  EXPECT_FALSE(fs::exists(temps->list_path));
  record(temp);
  EXPECT_EQ(read_file(temps->list_path), temp.string() + "\n");
}

TEST(RemoveJoinLists, DeletesGraphScriptsToo) {
  ScratchDir dir;
  write_file(dir / "brova-graph-12-3.txt", "x");
  write_file(dir / "brova-graph-12-3.TXT", "x");
  EXPECT_EQ(remove_join_lists(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(dir / "brova-graph-12-3.txt"));
  EXPECT_TRUE(fs::exists(dir / "brova-graph-12-3.TXT"));
}

TEST(RemoveJoinLists, DeletesOnlyExactlyNamedLists) {
  ScratchDir dir;
  for (const char* name : {"brova-join-12-3.txt", "brova-join-1.txt", "Brova-join-12-3.txt", "brova-join-12-3.TXT",
                           "other.txt"})
    write_file(dir.path() / name, "file '/x'\n");
  fs::create_directory(dir.path() / "brova-join-dir.txt");

  EXPECT_EQ(remove_join_lists(dir.path()), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / "brova-join-12-3.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "Brova-join-12-3.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "brova-join-12-3.TXT"));
  EXPECT_TRUE(fs::exists(dir.path() / "brova-join-dir.txt"));
  EXPECT_EQ(remove_join_lists(dir.path() / "absent"), 0u);
}

TEST(CleanupTemps, StartUpDeletesLeftoversAndRegistersTheList) {
  ScratchDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "share").string());
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  const fs::path app_data = dir.path() / "share" / "brova";
  const fs::path user_temp = dir.path() / "run" / "brova";
  fs::create_directories(app_data);
  fs::create_directories(user_temp);
  const fs::path leftover = dir.path() / "video.brova-tmp.mp4";
  const fs::path users_own = dir.path() / "my.brova-tmp.notes.mp4.txt";  // an input, never listed by the runner
  const fs::path kept = dir.path() / "video.mp4";
  for (const auto& p : {leftover, users_own, kept}) write_file(p, "x");
  write_file(user_temp / "brova-join-7-1.txt", "x");
  write_file(app_data / kPendingTempsFile, leftover.string() + "\n" + kept.string() + "\n");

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

}  // namespace
}  // namespace brova::files
