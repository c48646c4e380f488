#include "settings/settings_store.h"

#include <cstdio>
#include <system_error>

#include "files/utf8.h"
#include "files/whole_file.h"
#include "platform/folders.h"
#include "settings/parse_settings.h"

namespace brova {
namespace fs = std::filesystem;
namespace {

using files::ReadStatus;

fs::path companion(const fs::path& file, std::string_view suffix) {
  fs::path result = file;
  result += std::string(suffix);
  return result;
}

void remove_leftover_temporaries(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder / (std::string(kSettingsFileName) + ".tmp"), ignored);  // the old single name
  fs::directory_iterator it(folder, ignored);
  for (; !ignored && it != fs::directory_iterator(); it.increment(ignored)) {
    if (files::is_replacement_temp(it->path().filename().native(), kSettingsFileName)) {
      std::error_code each;
      fs::remove(it->path(), each);
    }
  }
}

// The folder is made private (an existing one of ours too).
bool make_private_folder(const fs::path& folder) { return platform::ensure_private_dir(folder).ok(); }

}  // namespace

std::shared_ptr<SettingsStore> SettingsStore::load(std::optional<fs::path> folder) {
  std::shared_ptr<SettingsStore> store(new SettingsStore());
  if (!folder) return store;
  store->path_ = *folder / kSettingsFileName;
  const fs::path& path = *store->path_;

  std::optional<files::FileLock> folder_lock;
  std::error_code ignored;
  if (fs::is_directory(*folder, ignored)) {
    folder_lock = files::FileLock::acquire(*folder / kSettingsLockName, files::LockKind::exclusive);
    if (folder_lock) remove_leftover_temporaries(*folder);  // no other process is saving now
  }

  auto file = files::read_whole_file(path);
  if (file.status == ReadStatus::missing) return store;
  if (file.status == ReadStatus::failed || !files::is_valid_utf8(file.bytes)) {
    store->notices_.emplace_back(kSettingsUnreadable);
    store->needs_backup_ = true;
    return store;
  }
  auto parsed = parse_settings(file.bytes);
  store->settings_ = std::move(parsed.settings);
  if (parsed.notice) store->notices_.push_back(std::move(*parsed.notice));
  store->needs_backup_ = !parsed.clean;
  return store;
}

Settings SettingsStore::settings_snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

bool SettingsStore::save_settings(const Settings& settings) {
  const std::string text = settings_file_text(settings);
  std::lock_guard lock(mutex_);
  settings_ = settings;
  const auto folder_lock = lock_folder_locked();
  return write_file_locked(text);
}

bool SettingsStore::update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mutex_);
  const auto folder_lock = lock_folder_locked();
  // Another process may have saved since we read: change its record, not an older one.
  Settings next = settings_;
  if (folder_lock) {
    if (auto on_disk = read_clean_file_locked()) next = std::move(*on_disk);
  }
  change(next);
  settings_ = std::move(next);
  return write_file_locked(settings_file_text(settings_));
}

std::optional<files::FileLock> SettingsStore::lock_folder_locked() const {
  if (!path_ || path_->parent_path().empty() || !make_private_folder(path_->parent_path())) return std::nullopt;
  return files::FileLock::acquire(path_->parent_path() / kSettingsLockName, files::LockKind::exclusive);
}

std::optional<Settings> SettingsStore::read_clean_file_locked() const {
  if (needs_backup_) return std::nullopt;  // this run never took the file as it stands
  auto file = files::read_whole_file(*path_);
  if (file.status != ReadStatus::ok || !files::is_valid_utf8(file.bytes)) return std::nullopt;
  auto parsed = parse_settings(file.bytes);
  if (!parsed.clean || parsed.notice) return std::nullopt;
  return std::move(parsed.settings);
}

bool SettingsStore::set_clips_settings(const ClipsSettings& clips) {
  return update_settings([&](Settings& settings) { settings.clips = clips; });
}

std::vector<std::string> SettingsStore::take_notices() {
  std::lock_guard lock(mutex_);
  return std::exchange(notices_, {});
}

bool SettingsStore::back_up_locked() {
  auto file = files::read_whole_file(*path_);
  if (file.status == ReadStatus::missing || (file.status == ReadStatus::ok && file.bytes.empty())) {
    needs_backup_ = false;  // nothing to keep
    return true;
  }
  if (file.status == ReadStatus::failed) return false;
  for (std::string_view suffix : {".bak", ".bak2", ".bak3"}) {
    const fs::path backup = companion(*path_, suffix);
    auto existing = files::read_whole_file(backup);
    if (existing.status == ReadStatus::missing) {
      if (files::write_file_synced(backup, file.bytes, 0600, files::IfExists::refuse) != 0) return false;
      needs_backup_ = false;
      return true;
    }
    if (existing.status == ReadStatus::ok && existing.bytes == file.bytes) {
      needs_backup_ = false;
      return true;
    }
    // Taken by other content (or unreadable): never overwritten, try the next name.
  }
  return false;
}

bool SettingsStore::write_file_locked(const std::string& text) {
  const bool saved = [&] {
    if (!path_) return false;
    if (needs_backup_ && !back_up_locked()) return false;
    const fs::path folder = path_->parent_path();
    if (folder.empty() || !make_private_folder(folder)) return false;
    return files::replace_file_atomically(*path_, text, 0600) == 0;
  }();
  if (!saved && !save_failed_reported_) {
    save_failed_reported_ = true;
    notices_.emplace_back(kSettingsSaveFailed);
  }
  return saved;
}

std::shared_ptr<SettingsStore> load_settings() {
  auto folder = platform::config_dir();
  return SettingsStore::load(folder ? std::optional<fs::path>(*folder) : std::nullopt);
}

bool settings_set(SettingsStore& store, Settings value, const std::function<void(bool)>& switch_journal) {
  if (switch_journal) switch_journal(value.report.log);
  return store.update_settings([&](Settings& current) {
    value.clips = std::move(current.clips);
    value.report.id = std::move(current.report.id);
    current = std::move(value);
  });
}

}  // namespace brova
