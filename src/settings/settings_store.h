#pragma once
// The one owner of the current settings while the program runs. Readers take
// a copy; every change goes through save_settings, which makes the new record
// current at once and then writes settings.json through a temporary file and
// a rename, after copying aside a file that was not used whole. Processes
// sharing the folder serialise on a lock file beside it. Notices for
// the page wait here until settings_notices takes them.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/file_lock.h"
#include "platform/folders.h"
#include "settings/settings.h"

namespace brova {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kSettingsLockName = "settings.lock";

class SettingsStore {
 public:
  // Loads from `folder` (none when the settings folder cannot be determined):
  // a leftover temporary file is deleted, the file read and parsed; nothing is
  // created. The folder is opened part by part below the folder above it,
  // never through a link, and only when it is the user's alone: any other is
  // read as unreadable settings and nothing is written there. Never fails.
  static std::shared_ptr<SettingsStore> load(std::optional<std::filesystem::path> folder);

  // A copy of the current record.
  Settings settings_snapshot() const;

  // Makes `settings` current, then writes the file; true when the file now
  // holds it. A failure queues "settings.save_failed" once per run.
  bool save_settings(const Settings& settings);

  // Reads, changes and saves the current record under one hold of the lock,
  // so that no change made meanwhile by another thread is lost.
  bool update_settings(const std::function<void(Settings&)>& change);

  // Replaces the clip settings (all fields, unchecked) and saves.
  bool set_clips_settings(const ClipsSettings& clips);

  // Takes every pending notice, oldest first, leaving none.
  std::vector<std::string> take_notices();

  // The settings file, or none without a settings folder.
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  // The settings folder, opened: its files are reached through `reached`,
  // the path through its descriptor, whatever becomes of its name.
  struct OpenFolder {
    platform::OpenedFolder folder;
    std::filesystem::path reached;
    std::optional<files::FileLock> lock;  // shared by the program's processes around the file's use
  };

  SettingsStore() = default;
  // Opens the settings folder part by part, made (private) when missing,
  // and takes its lock; none where it is refused.
  std::optional<OpenFolder> open_folder_locked() const;
  // The record in the file when it reads whole and clean; the lock is held.
  std::optional<Settings> read_clean_file_locked(const OpenFolder& folder) const;
  // Writes `text` as the settings file; the lock is held.
  bool write_file_locked(const std::optional<OpenFolder>& folder, const std::string& text);
  bool back_up_locked(const OpenFolder& folder);

  std::optional<std::filesystem::path> path_;
  mutable std::mutex mutex_;
  Settings settings_;
  std::vector<std::string> notices_;
  bool needs_backup_ = false;
  bool save_failed_reported_ = false;
};

// The store for this user's settings folder ($XDG_CONFIG_HOME/brova).
std::shared_ptr<SettingsStore> load_settings();

// The body of settings_set: keeps the stored clip settings and report
// identifier (the page changes neither through this command), hands the new
// usage-journal switch to `switch_journal` at once (even when the save then
// fails), and saves.
bool settings_set(SettingsStore& store, Settings value,
                  const std::function<void(bool enabled)>& switch_journal = {});

}  // namespace brova
