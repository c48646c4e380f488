/*
 * Checks the store that holds the current settings in memory and writes them to settings.json.
 * Loading reads the file once and queues notices; a save changes the memory first, puts aside a
 * file that could not be taken over cleanly, and then replaces it. The tests follow this through
 * damaged files, blocked folders, several threads, and several stores on one folder. The recurring
 * rules are that a user's original bytes are not lost, that a failed save still counts in memory,
 * and that a reader never meets a half-written file.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "settings/parse_settings.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova {
namespace {
namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// folder_ is only a path at the start. It is created by put_file or by the first save, so a test
// can also begin without it or put something else in its place.
class SettingsStoreTest : public ::testing::Test {
 protected:

  fs::path file() const { return folder_ / "settings.json"; }
  // The suffix is added to the full file name, as in settings.json.bak or settings.json.tmp.
  fs::path backup(std::string_view suffix) const { return folder_ / ("settings.json" + std::string(suffix)); }
  void put_file(std::string_view bytes) {
    fs::create_directories(folder_);
    write_file(file(), bytes);
  }
  std::shared_ptr<SettingsStore> load() { return SettingsStore::load(folder_); }

  testing::ScratchDir scratch_;
  const fs::path root_ = scratch_.path();
  const fs::path folder_ = root_ / "brova";
};

TEST_F(SettingsStoreTest, NoFileGivesDefaultsAndFirstSaveCreatesFolderAndFile) {
  auto store = load();
  EXPECT_EQ(store->settings_snapshot(), Settings{});
  EXPECT_TRUE(store->take_notices().empty());
  EXPECT_FALSE(fs::exists(folder_)) << "nothing is created at load";

  Settings s;
  s.language = Language::es;
  EXPECT_TRUE(store->save_settings(s));
  EXPECT_EQ(read_file(file()), settings_file_text(s));
  // There was no earlier file, so there is nothing to put aside.
  EXPECT_FALSE(fs::exists(backup(".bak")));
  EXPECT_FALSE(fs::exists(backup(".tmp")));
}

TEST_F(SettingsStoreTest, EmptyFileIsUnreadableButNeedsNoCopy) {
  put_file("");
  auto store = load();
  EXPECT_EQ(store->take_notices(), std::vector<std::string>{"settings.unreadable"});
  EXPECT_TRUE(store->save_settings(Settings{}));
  // The file is reported as unreadable, but it holds no bytes worth a copy.
  EXPECT_FALSE(fs::exists(backup(".bak")));
  EXPECT_EQ(read_file(file()), settings_file_text(Settings{}));
}

TEST_F(SettingsStoreTest, InvalidUtf8IsUnreadableAndKeptAside) {
  const std::string bytes = "{\"language\": \"es\xff\"}";
  put_file(bytes);
  auto store = load();
  EXPECT_EQ(store->settings_snapshot(), Settings{});
  EXPECT_EQ(store->take_notices(), std::vector<std::string>{"settings.unreadable"});
  EXPECT_TRUE(store->save_settings(Settings{}));
  // The copy must hold the raw bytes, including the invalid one, so it cannot be made from decoded
  // text.
  EXPECT_EQ(read_file(backup(".bak")), bytes);
}

TEST_F(SettingsStoreTest, OneRejectedFieldMakesOneBackupThenNoMoreCopies) {
  const std::string original = R"({"language": "en", "clips": {"fps": 45}})";
  put_file(original);
  auto store = load();
  EXPECT_EQ(store->settings_snapshot().language, Language::en);
  EXPECT_EQ(store->settings_snapshot().clips.fps, 60u);
  EXPECT_EQ(store->take_notices(), std::vector<std::string>{"settings.partial"});

  Settings s = store->settings_snapshot();
  s.discord_tier = DiscordTier::nitro;
  // The first save replaces a file whose fps of 45 was rejected, so the original is copied to .bak
  // before it is overwritten.
  EXPECT_TRUE(store->save_settings(s));
  EXPECT_EQ(read_file(backup(".bak")), original);
  EXPECT_EQ(read_file(file()), settings_file_text(s));

  s.discord_tier = DiscordTier::free;
  // By now the file is the store's own clean output, so this save makes no further copy and the
  // first one stays untouched.
  EXPECT_TRUE(store->save_settings(s));
  EXPECT_EQ(read_file(backup(".bak")), original);
  EXPECT_FALSE(fs::exists(backup(".bak2")));
  EXPECT_TRUE(store->take_notices().empty());
}

TEST_F(SettingsStoreTest, UnknownKeyOnlyGivesNoNoticeButIsKeptAside) {
  const std::string original = R"({"theme": "dark"})";
  put_file(original);
  auto store = load();
  EXPECT_TRUE(store->take_notices().empty());
  // The record has no place for "theme", so saving drops it from the file. That alone is reason
  // enough for the copy, even without a notice.
  EXPECT_TRUE(store->save_settings(store->settings_snapshot()));
  EXPECT_EQ(read_file(backup(".bak")), original);
}

TEST_F(SettingsStoreTest, BackupGoesToTheNextFreeNameAndSameBytesCount) {
  const std::string original = R"({"clips": null})";
  put_file(original);
  // Takes the first backup name with other content, which must not be overwritten, so the original
  // goes to .bak2.
  write_file(backup(".bak"), "something else");
  EXPECT_TRUE(load()->save_settings(Settings{}));
  EXPECT_EQ(read_file(backup(".bak")), "something else");
  EXPECT_EQ(read_file(backup(".bak2")), original);

  // The same unreadable file again: its copy is already there.
  put_file(original);
  EXPECT_TRUE(load()->save_settings(Settings{}));
  EXPECT_FALSE(fs::exists(backup(".bak3")));
}

TEST_F(SettingsStoreTest, AllBackupsTakenFailsEverySaveAndReportsOnce) {
  const std::string original = "not json";
  put_file(original);
  // With all three names taken by other content the original cannot be put aside, and the store
  // then refuses to save instead of losing it.
  for (auto suffix : {".bak", ".bak2", ".bak3"}) write_file(backup(suffix), std::string("other ") + suffix);
  auto store = load();
  EXPECT_EQ(store->take_notices(), std::vector<std::string>{"settings.unreadable"});

  Settings s;
  s.language = Language::en;
  EXPECT_FALSE(store->save_settings(s));
  s.language = Language::es;
  EXPECT_FALSE(store->save_settings(s));
  EXPECT_EQ(store->settings_snapshot().language, Language::es) << "changes stay active in memory";
  EXPECT_EQ(read_file(file()), original);
  EXPECT_FALSE(fs::exists(backup(".tmp")));
  EXPECT_EQ(store->take_notices(), std::vector<std::string>{"settings.save_failed"});
  EXPECT_TRUE(store->take_notices().empty());
  // Fails again, but the notice was already queued and taken earlier in this store's life, so it
  // does not return.
  EXPECT_FALSE(store->save_settings(s));
  EXPECT_TRUE(store->take_notices().empty()) << "queued at most once per run";
}

TEST_F(SettingsStoreTest, LeftoverTemporaryFileIsDeletedAtLoad) {
  put_file(R"({"language": "en"})");
  write_file(backup(".tmp"), R"({"language": "es"})");
  auto store = load();
  // A leftover is deleted and never used in place of the real file: the language stays "en", not
  // the "es" of the leftover.
  EXPECT_FALSE(fs::exists(backup(".tmp")));
  EXPECT_EQ(store->settings_snapshot().language, Language::en);
}

TEST_F(SettingsStoreTest, UnwritableFolderFailsButKeepsTheRecord) {
  fs::create_directories(root_);
  // A plain file at the folder's place means that it cannot be created and nothing can be read
  // below it.
  write_file(folder_, "a file where the folder should be");
  auto store = load();
  Settings s;
  s.discord_tier = DiscordTier::nitro_basic;
  EXPECT_FALSE(store->save_settings(s));
  EXPECT_EQ(store->settings_snapshot(), s);
  // The path could not be read at load either (not a folder).
  EXPECT_EQ(store->take_notices(), (std::vector<std::string>{"settings.unreadable", "settings.save_failed"}));
}

TEST_F(SettingsStoreTest, NoSettingsFolder) {
  // Without a folder the store has no path. That is no problem at load, so the one notice comes
  // from the failed save.
  auto store = SettingsStore::load(std::nullopt);
  EXPECT_FALSE(store->path());
  EXPECT_FALSE(store->save_settings(Settings{}));
  EXPECT_EQ(store->take_notices(), std::vector<std::string>{"settings.save_failed"});
}

TEST_F(SettingsStoreTest, LoadSettingsUsesTheConfigFolder) {
  put_file(R"({"discord_tier": "nitro"})");
  // load_settings runs while the variable is set. The path is fixed at that point, so the checks
  // can follow after the lambda has ended.
  auto store = [&] {
    testing::ScopedEnv config_home("XDG_CONFIG_HOME", root_.string());
    return load_settings();
  }();
  ASSERT_TRUE(store->path());
  EXPECT_EQ(*store->path(), file());
  EXPECT_EQ(store->settings_snapshot().discord_tier, DiscordTier::nitro);
}

TEST_F(SettingsStoreTest, SettingsSetKeepsStoredClipsAndReportIdAndSwitchesTheJournal) {
  auto store = load();
  ClipsSettings clips;
  clips.enabled = true;
  clips.fps = 30;
  ASSERT_TRUE(store->set_clips_settings(clips));
  Settings with_id = store->settings_snapshot();
  with_id.report.id = "1234abcd";
  // save_settings stores the record exactly as given, including the identifier. settings_set below
  // differs in that it keeps the stored clips and identifier.
  ASSERT_TRUE(store->save_settings(with_id));

  std::vector<bool> switched;
  Settings from_page;  // an older copy: default clips, no identifier
  from_page.language = Language::en;
  from_page.report.log = false;
  EXPECT_TRUE(settings_set(*store, from_page, [&](bool on) { switched.push_back(on); }));

  const Settings now = store->settings_snapshot();
  EXPECT_EQ(now.clips, clips);
  EXPECT_EQ(now.report.id, "1234abcd");
  EXPECT_FALSE(now.report.log);
  EXPECT_EQ(now.language, Language::en);
  // The callback runs once, with the new value of report.log.
  EXPECT_EQ(switched, std::vector<bool>{false});
  EXPECT_EQ(parse_settings(read_file(file())).settings, now);
}

TEST_F(SettingsStoreTest, JournalSwitchesEvenWhenTheSaveFails) {
  auto store = SettingsStore::load(std::nullopt);
  bool journal_on = true;
  Settings s;
  s.report.log = false;
  // The switch follows the record in memory, which changes even though there is no folder to write
  // to.
  EXPECT_FALSE(settings_set(*store, s, [&](bool on) { journal_on = on; }));
  EXPECT_FALSE(journal_on);
}

// Two quick changes from two threads: neither undoes the other. Only the page
// thread changes the tier and only the clips thread changes the clips, so
// each must find its own last value whenever it looks.
TEST_F(SettingsStoreTest, InterleavedSettingsSetAndClipChangesLoseNothing) {
  auto store = load();
  constexpr int kRounds = 150;
  const DiscordTier tiers[] = {DiscordTier::free, DiscordTier::nitro_basic, DiscordTier::nitro};
  std::atomic<int> lost_tiers{0}, lost_clips{0};
  std::thread page([&] {
    for (int i = 0; i < kRounds; ++i) {
      // A fresh record with default clips, so a write that took it over whole would reset the
      // volume set by the other thread.
      Settings s;
      s.discord_tier = tiers[i % 3];
      settings_set(*store, s);
      // Reads back at once: as no other thread touches the tier, a different value means that a
      // clips change brought back an older record.
      if (store->settings_snapshot().discord_tier != tiers[i % 3]) ++lost_tiers;
    }
  });
  std::thread clips([&] {
    for (int i = 0; i < kRounds; ++i) {
      ClipsSettings c;
      c.mic_volume = static_cast<std::uint32_t>(i);
      store->set_clips_settings(c);
      if (store->settings_snapshot().clips.mic_volume != c.mic_volume) ++lost_clips;
    }
  });
  page.join();
  clips.join();
  EXPECT_EQ(lost_tiers.load(), 0);
  EXPECT_EQ(lost_clips.load(), 0);
  const Settings now = store->settings_snapshot();
  // The last round is 149, and 149 % 3 = 2, so the tier ends as nitro and the volume as 149.
  EXPECT_EQ(now.discord_tier, tiers[(kRounds - 1) % 3]);
  EXPECT_EQ(now.clips.mic_volume, static_cast<std::uint32_t>(kRounds - 1));
  // Equal only if the writes reach the disk in the same order as the changes in memory.
  EXPECT_EQ(read_file(file()), settings_file_text(now)) << "the file ends with the current record";
}

// Uses lstat, so a link would show its own mode and not its target's. The mask drops the file type
// and keeps the permission bits, and 0 stands for a path that cannot be examined.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Separate stores on one folder stand for separate processes (the window and
// the harness): every save is whole, none tears the file or fills the backups.
TEST_F(SettingsStoreTest, StoresOfSeveralProcessesNeverTearTheFile) {
  put_file(settings_file_text(Settings{}));
  constexpr int kStores = 8, kRounds = 60;
  std::vector<std::thread> processes;
  std::atomic<int> failed_saves{0};
  for (int p = 0; p < kStores; ++p) {
    processes.emplace_back([&, p] {
      auto store = load();
      for (int i = 0; i < kRounds; ++i) {
        Settings s;
        // Neighbouring stores write different tiers in the same round, so the 8 * 60 = 480 saves
        // compete with texts of different length.
        s.discord_tier = (p + i) % 2 ? DiscordTier::nitro : DiscordTier::free;
        if (!settings_set(*store, s)) ++failed_saves;
        // Loading deletes a leftover .tmp, so it must not take away the one that another store is
        // just writing. A notice here would mean that a partial file was read.
        auto again = load();  // a process starting meanwhile
        if (!again->take_notices().empty()) ++failed_saves;
      }
    });
  }
  for (auto& process : processes) process.join();
  EXPECT_EQ(failed_saves.load(), 0);
  EXPECT_TRUE(load()->take_notices().empty());
  for (const char* suffix : {".bak", ".bak2", ".bak3", ".tmp"}) EXPECT_FALSE(fs::exists(backup(suffix))) << suffix;
  // The lock file may stay beside the settings; anything else would be a leftover of some save.
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_TRUE(entry.path().filename() == "settings.json" || entry.path().filename() == kSettingsLockName)
        << entry.path();
}

// A change made by another process since this one read the file is kept.
TEST_F(SettingsStoreTest, ChangesOfAnotherProcessAreMergedNotLost) {
  auto window = load();
  // Both stores load before the change, so this one still holds the default volume of 100 when it
  // saves.
  auto harness = load();
  ClipsSettings clips;
  clips.mic_volume = 7;
  ASSERT_TRUE(window->set_clips_settings(clips));
  Settings page;
  page.discord_tier = DiscordTier::nitro;
  ASSERT_TRUE(settings_set(*harness, page));
  // A third store reads the result from disk, because the two others may each hold their own view
  // in memory.
  const Settings stored = load()->settings_snapshot();
  EXPECT_EQ(stored.clips.mic_volume, 7u);
  EXPECT_EQ(stored.discord_tier, DiscordTier::nitro);
}

TEST_F(SettingsStoreTest, FolderFileAndBackupsArePrivate) {
  fs::create_directories(folder_);
  // Starts with modes open to others, so the checks show that a save tightens what already exists.
  fs::permissions(folder_, fs::perms(0755));
  put_file(R"({"language": "en", "unknown": 1})");  // kept aside at the save
  fs::permissions(file(), fs::perms(0644));
  auto store = load();
  ASSERT_TRUE(store->save_settings(Settings{}));
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  ASSERT_TRUE(fs::exists(backup(".bak")));
  EXPECT_EQ(mode_of(backup(".bak")), 0600u);

  // The second half covers a folder and file that the save creates itself.
  fs::remove_all(folder_);
  ASSERT_TRUE(load()->save_settings(Settings{}));
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
}

// Only a regular file is settings: a FIFO never blocks the start, and a link
// is neither followed nor copied.
TEST_F(SettingsStoreTest, AFifoOrALinkIsUnreadableAndLeftAlone) {
  fs::create_directories(folder_);
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  auto store = load();
  EXPECT_EQ(store->take_notices(), std::vector<std::string>{"settings.unreadable"});
  // The save fails as well, since replacing the FIFO would destroy something that is not a
  // settings file.
  EXPECT_FALSE(store->save_settings(Settings{}));
  EXPECT_TRUE(fs::is_fifo(file()));
  fs::remove(file());

  const fs::path target = root_ / "secret.json";
  write_file(target, R"({"language": "en"})");
  // The permissions allow reading the target, so the refusal comes from the link and not from
  // access rights.
  fs::permissions(target, fs::perms(0600));
  fs::create_symlink(target, file());
  store = load();
  EXPECT_EQ(store->take_notices(), std::vector<std::string>{"settings.unreadable"});
  EXPECT_FALSE(store->save_settings(Settings{}));
  // A backup here would copy the content of the target into the settings folder.
  EXPECT_FALSE(fs::exists(backup(".bak")));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_file(target), R"({"language": "en"})");
}

// A settings folder that is not the user's alone (a link another user put
// at its name in a shared base, or another user's folder) is refused: the
// program runs on the defaults with its notice, and nothing in that folder
// is read, removed or written.
TEST_F(SettingsStoreTest, ALinkedOrAnotherUsersFolderIsRefusedAndLeftAlone) {
  for (const std::string what : {"a link", "another user's"}) {
    SCOPED_TRACE(what);
    // Changing the owner needs root, so for other users this round is skipped and the test covers
    // the link alone.
    if (what == "another user's" && ::geteuid() != 0) continue;  // only root can give a folder away
    fs::remove_all(root_);
    // With a link the real folder lies elsewhere and folder_ points to it; in the other round
    // folder_ itself is the folder given away.
    const fs::path theirs = what == "a link" ? root_ / "mine" : folder_;
    fs::create_directories(theirs);
    write_file(theirs / "settings.json", R"({"language": "es"})");
    // A load normally deletes this name, so its survival shows that the folder was refused before
    // any clean-up.
    write_file(theirs / "settings.json.tmp", "kept");
    if (what == "a link") {
      fs::create_directory_symlink(theirs, folder_);
    } else {
      // Root could still read and write here, so the refusal has to come from comparing the owner,
      // not from a failed access.
      ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }

    auto store = load();
    EXPECT_EQ(store->settings_snapshot(), Settings{});
    Settings changed;
    changed.language = Language::en;
    EXPECT_FALSE(store->save_settings(changed));
    EXPECT_EQ(store->take_notices(), (std::vector<std::string>{"settings.unreadable", "settings.save_failed"}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(theirs)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    // Exactly these two also rules out a new lock or backup file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.tmp"}));
    EXPECT_EQ(read_file(theirs / "settings.json"), R"({"language": "es"})");
  }
}

}  // namespace
}  // namespace brova
