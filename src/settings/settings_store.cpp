/*
 * Keeps the current settings in memory and carries them to and from settings.json. load fills a
 * new store before anyone shares it; later calls that save take mutex_ first and the folder's lock
 * file second, then go through write_file_locked, the one place that replaces the file. A file
 * that was unreadable or not wholly understood sets needs_backup_, and no write goes ahead until
 * back_up_locked has cleared it. Methods ending in _locked expect mutex_ to be held. A failed
 * write leaves the new record current in memory.
 */
#include "settings/settings_store.h"

#include <cstdio>
#include <system_error>

#include "files/temp_folder.h"
#include "files/utf8.h"
#include "files/whole_file.h"
#include "platform/folders.h"
#include "settings/parse_settings.h"

namespace brova {
namespace fs = std::filesystem;
namespace {

using files::ReadStatus;

fs::path companion(const fs::path& file, std::string_view suffix) {
  // Appending with += keeps the suffix in the file name: settings.json becomes settings.json.bak,
  // where / would make a child path.
  fs::path result = file;
  result += std::string(suffix);
  return result;
}

// Call with the folder's lock held, or a temporary that another process is still writing could be
// deleted.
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

// The settings folder, opened part by part below the folder above it (made
// when missing with `make`); none where it is missing. Fails where it is not
// the user's alone: another user's, a link, or one others can enter that
// cannot be closed to them.
Result<std::optional<platform::OpenedFolder>> open_settings_folder(const fs::path& folder, bool make) {
  auto opened = platform::open_own_folder_below(folder.parent_path(), folder.filename(), make);
  if (!opened) std::fprintf(stderr, "[brova] ajustes: %s\n", opened.error().c_str());
  return opened;
}

}  // namespace

std::shared_ptr<SettingsStore> SettingsStore::load(std::optional<fs::path> folder) {
  std::shared_ptr<SettingsStore> store(new SettingsStore());
  if (!folder) return store;
  // Set before anything can fail, so that a store that could not read still knows where to save.
  store->path_ = *folder / kSettingsFileName;
  const auto unreadable = [&] {
    store->notices_.emplace_back(kSettingsUnreadable);
    store->needs_backup_ = true;
    return store;
  };
  auto opened = open_settings_folder(*folder, false);
  if (opened && !*opened) return store;  // no folder yet: no file
  const auto reached = opened ? files::descriptor_path((*opened)->fd.get()) : std::nullopt;
  if (!reached) return unreadable();
  // Held until load returns, so it covers the read too. Without it the file is still read, but
  // temporaries are left alone.
  const auto folder_lock = files::FileLock::acquire(*reached / kSettingsLockName, files::LockKind::exclusive);
  if (folder_lock) remove_leftover_temporaries(*reached);  // no other process is saving now

  auto file = files::read_whole_file(*reached / kSettingsFileName);
  if (file.status == ReadStatus::missing) return store;
  if (file.status == ReadStatus::failed || !files::is_valid_utf8(file.bytes)) return unreadable();
  auto parsed = parse_settings(file.bytes);
  store->settings_ = std::move(parsed.settings);
  if (parsed.notice) store->notices_.push_back(std::move(*parsed.notice));
  // Unknown keys count as well: the next save would drop them, so the old file is copied first.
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
  const auto folder = open_folder_locked();
  return write_file_locked(folder, text);
}

// `change` runs with mutex_ held, and std::mutex is not recursive, so it must not call back into
// the store's locking methods. It works on a copy, so an exception from it leaves settings_ as it
// was.
bool SettingsStore::update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mutex_);
  const auto folder = open_folder_locked();
  // Another process may have saved since we read: change its record, not an older one.
  Settings next = settings_;
  // Without the lock another process could be saving, so the record in memory is the base.
  if (folder && folder->lock) {
    if (auto on_disk = read_clean_file_locked(*folder)) next = std::move(*on_disk);
  }
  change(next);
  settings_ = std::move(next);
  return write_file_locked(folder, settings_file_text(settings_));
}

std::optional<SettingsStore::OpenFolder> SettingsStore::open_folder_locked() const {
  if (!path_) return std::nullopt;
  auto opened = open_settings_folder(path_->parent_path(), true);
  if (!opened || !*opened) return std::nullopt;
  auto reached = files::descriptor_path((*opened)->fd.get());
  if (!reached) return std::nullopt;
  // A lock that cannot be taken leaves `lock` empty and the folder still usable; update_settings
  // tests it before reading the file.
  auto lock = files::FileLock::acquire(*reached / kSettingsLockName, files::LockKind::exclusive);
  return OpenFolder{std::move(**opened), std::move(*reached), std::move(lock)};
}

std::optional<Settings> SettingsStore::read_clean_file_locked(const OpenFolder& folder) const {
  if (needs_backup_) return std::nullopt;  // this run never took the file as it stands
  auto file = files::read_whole_file(folder.reached / kSettingsFileName);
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

// True means the file may now be replaced. If .bak holds other content and .bak2 is missing, the
// copy goes to .bak2; an equal copy found on the way serves as it is; with all three names taken
// by other content the result is false and the save is refused.
bool SettingsStore::back_up_locked(const OpenFolder& folder) {
  const fs::path settings_file = folder.reached / kSettingsFileName;
  auto file = files::read_whole_file(settings_file);
  if (file.status == ReadStatus::missing || (file.status == ReadStatus::ok && file.bytes.empty())) {
    needs_backup_ = false;  // nothing to keep
    return true;
  }
  if (file.status == ReadStatus::failed) return false;
  for (std::string_view suffix : {".bak", ".bak2", ".bak3"}) {
    const fs::path backup = companion(settings_file, suffix);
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

bool SettingsStore::write_file_locked(const std::optional<OpenFolder>& folder, const std::string& text) {
  const bool saved = [&] {
    if (!folder) return false;
    if (needs_backup_ && !back_up_locked(*folder)) return false;
    return files::replace_file_atomically(folder->reached / kSettingsFileName, text, 0600) == 0;
  }();
  if (!saved && !save_failed_reported_) {
    // Never reset, so later failures, even after a good save, return false without another notice.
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
  // Called before update_settings takes mutex_, so the callback itself may use the store.
  if (switch_journal) switch_journal(value.report.log);
  return store.update_settings([&](Settings& current) {
    // The kept parts come out of `current` before it is overwritten. `current` may be the record
    // just read from disk, so clip settings saved by another process survive.
    value.clips = std::move(current.clips);
    value.report.id = std::move(current.report.id);
    current = std::move(value);
  });
}

}  // namespace brova
