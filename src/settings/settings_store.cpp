#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files/utf8.h"
#include "platform/folders.h"
#include "settings/parse_settings.h"

namespace brova {
namespace fs = std::filesystem;
namespace {

enum class ReadOutcome { ok, missing, failed };

struct FileBytes {
  ReadOutcome outcome = ReadOutcome::failed;
  std::string bytes;
};

FileBytes read_bytes(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno == ENOENT ? ReadOutcome::missing : ReadOutcome::failed, {}};
  FileBytes result{ReadOutcome::ok, {}};
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = {ReadOutcome::failed, {}};
      break;
    }
    if (n == 0) break;
    result.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates `path` as a new file (never an existing one) holding `bytes`.
bool create_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes);
  return ::close(fd) == 0 && written;
}

// Writes `bytes` to `path` (created or truncated) and flushes it to disk, so
// that a rename over the old file never exposes a truncated one.
bool write_durably(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && written;
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

fs::path companion(const fs::path& file, std::string_view suffix) {
  fs::path result = file;
  result += std::string(suffix);
  return result;
}

}  // namespace

std::shared_ptr<SettingsStore> SettingsStore::load(std::optional<fs::path> folder) {
  std::shared_ptr<SettingsStore> store(new SettingsStore());
  if (!folder) return store;
  store->path_ = *folder / kSettingsFileName;
  const fs::path& path = *store->path_;

  std::error_code ignored;
  fs::remove(companion(path, ".tmp"), ignored);

  auto file = read_bytes(path);
  if (file.outcome == ReadOutcome::missing) return store;
  if (file.outcome == ReadOutcome::failed || !files::is_valid_utf8(file.bytes)) {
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
  return write_file_locked(text);
}

bool SettingsStore::update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mutex_);
  Settings next = settings_;
  change(next);
  settings_ = std::move(next);
  return write_file_locked(settings_file_text(settings_));
}

bool SettingsStore::set_clips_settings(const ClipsSettings& clips) {
  return update_settings([&](Settings& settings) { settings.clips = clips; });
}

std::vector<std::string> SettingsStore::take_notices() {
  std::lock_guard lock(mutex_);
  return std::exchange(notices_, {});
}

bool SettingsStore::back_up_locked() {
  auto file = read_bytes(*path_);
  if (file.outcome == ReadOutcome::missing || (file.outcome == ReadOutcome::ok && file.bytes.empty())) {
    needs_backup_ = false;  // nothing to keep
    return true;
  }
  if (file.outcome == ReadOutcome::failed) return false;
  for (std::string_view suffix : {".bak", ".bak2", ".bak3"}) {
    const fs::path backup = companion(*path_, suffix);
    auto existing = read_bytes(backup);
    if (existing.outcome == ReadOutcome::missing) {
      if (!create_new_file(backup, file.bytes)) return false;
      needs_backup_ = false;
      return true;
    }
    if (existing.outcome == ReadOutcome::ok && existing.bytes == file.bytes) {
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
    if (folder.empty()) return false;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return false;
    const fs::path temporary = companion(*path_, ".tmp");
    std::error_code ignored;
    if (!write_durably(temporary, text)) {
      fs::remove(temporary, ignored);
      return false;
    }
    if (::rename(temporary.c_str(), path_->c_str()) != 0) {
      fs::remove(temporary, ignored);
      return false;
    }
    sync_folder(folder);
    return true;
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
