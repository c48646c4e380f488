#include "report/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "files/file_lock.h"
#include "files/temp_folder.h"
#include "files/utf8.h"
#include "files/whole_file.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"
#include "report/event_json.h"
#include "report/panic.h"
#include "report/redact.h"

#ifndef BROVA_VERSION
#define BROVA_VERSION "0.0.0"
#endif

namespace brova::report {
namespace fs = std::filesystem;

namespace {

// Set on the thread that holds a journal's lock, so that a panic raised
// inside an append drops its record instead of locking twice.
thread_local bool holds_journal_lock = false;

class HeldLock {
 public:
  HeldLock(std::mutex& mutex, bool wait) : mutex_(mutex) {
    if (holds_journal_lock) return;
    owned_ = wait ? (mutex_.lock(), true) : mutex_.try_lock();
    holds_journal_lock = owned_;
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    if (!owned_) return;
    holds_journal_lock = false;
    mutex_.unlock();
  }
  bool owned() const { return owned_; }

 private:
  std::mutex& mutex_;
  bool owned_ = false;
};

// The file's newest bytes, at most what the cap keeps; "" when it does not
// exist; nullopt when it exists but cannot be read (also anything but a
// regular file: a FIFO there must never block the program).
std::optional<std::string> read_file(const fs::path& path) {
  auto file = files::read_file_tail(path, kJournalCap);
  if (file.status == files::ReadStatus::failed) return std::nullopt;
  return std::move(file.bytes);
}

constexpr std::array<std::string_view, 11> kClipsErrorKeys = {
    "clips.error.disabled",       "clips.error.no_game",      "clips.error.nothing_yet",
    "clips.error.busy",           "clips.error.folder",       "clips.error.hotkey_invalid",
    "clips.error.hotkey_taken",   "clips.error.invalid_settings", "clips.error.start_failed",
    "clips.error.hdr_unsupported", "clips.error.mic_silent"};

// A clip error that is not one of the keys is a free text from the
// recorder; like a panic message it may hold a path or a name.
void redact_clip_error(Event& event) {
  auto* clip = std::get_if<ClipEvent>(&event);
  if (!clip || !clip->error) return;
  if (std::find(kClipsErrorKeys.begin(), kClipsErrorKeys.end(), *clip->error) != kClipsErrorKeys.end()) return;
  clip->error = redact_private(*clip->error, private_words());
}

// Never destroyed: the panic hook may run while the process ends.
std::atomic<Journal*> the_journal{nullptr};

void record_panic(const PanicInfo& info) {
  journal_append(panic_event(info.message, info.file, info.line), /*wait=*/false);
}

}  // namespace

// ---- Journal ----

Journal::Journal(fs::path log_folder, bool enabled, platform::UniqueFd held)
    : held_(std::move(held)), log_folder_(std::move(log_folder)), enabled_(enabled) {}

void Journal::append(Event event, bool wait) {
  if (!enabled()) return;
  redact_clip_error(event);
  const std::string line = write_journal_event(event);
  HeldLock held(lock_, wait);
  if (!held.owned()) return;
  // Other processes of the program append to the same file.
  const fs::path lock_path = log_folder_ / kJournalLockFile;
  const auto shared = wait ? files::FileLock::acquire(lock_path, files::LockKind::exclusive)
                           : files::FileLock::try_acquire(lock_path, files::LockKind::exclusive);
  if (!shared) return;
  const fs::path path = file();
  auto existing = read_file(path);
  if (!existing) return;  // there but unreadable: never overwrite it blindly
  if (!files::is_valid_utf8(*existing)) *existing = keep_readable_lines(*existing);
  auto text = append_capped(std::move(*existing), line, kJournalCap);
  if (!text) return;
  // On disk before it replaces the journal: a power cut leaves old or new.
  files::replace_file_atomically(path, *text, 0600);
}

std::vector<Event> Journal::read() const {
  auto text = read_file(file());
  if (!text) return {};
  return parse_journal(*text);
}

bool Journal::clear() {
  HeldLock held(lock_, /*wait=*/true);
  if (!held.owned()) return false;  // called from inside an append on this thread
  return ::unlink(file().c_str()) == 0 || errno == ENOENT;
}

void Journal::hold_crash_marker(files::FileLock held) {
  std::lock_guard lock(marker_mutex_);
  marker_ = std::move(held);
}

void Journal::remove_crash_marker() {
  std::lock_guard lock(marker_mutex_);
  // Another live process of the program holds it too: the marker is theirs
  // now, removed at their own clean exit.
  const bool last = marker_ ? marker_->change(files::LockKind::exclusive, /*wait=*/false) && marker_->still_at(crash_marker())
                            : files::FileLock::try_acquire(crash_marker(), files::LockKind::exclusive).has_value();
  if (last) ::unlink(crash_marker().c_str());
  marker_.reset();
}

std::pair<bool, std::optional<files::FileLock>> take_crash_marker(const fs::path& marker) {
  struct stat st {};
  const bool existed = ::lstat(marker.c_str(), &st) == 0;
  // Alone with the marker: one left behind means the run that made it ended
  // without its clean exit. Held by a live process: no crash, leave it be.
  if (auto alone = files::FileLock::try_acquire(marker, files::LockKind::exclusive)) {
    alone->change(files::LockKind::shared, /*wait=*/true);
    return {existed, std::move(alone)};
  }
  if (auto beside = files::FileLock::acquire(marker, files::LockKind::shared)) return {false, std::move(beside)};
  return {existed, std::nullopt};  // cannot be opened: only its presence tells
}

PanicEvent panic_event(std::string_view message, std::string_view file, std::uint32_t line) {
  return PanicEvent{journal_now(), redact_private(message, private_words()), short_panic_location(file, line)};
}

// ---- the process's journal ----

void start_journal(const AppHandle& /*app*/, bool enabled) {
  // The journal and the logs beside it are this user's only.
  // Reached through the folder opened, held as long as the journal: a part
  // of its name swapped for a link later leads nowhere else.
  auto logs = platform::open_own_folder(platform::OwnBase::data, "logs");
  if (!logs) return;
  const auto reached = files::descriptor_path(logs->fd.get());
  if (!reached) return;
  auto [unclean, marker] = take_crash_marker(*reached / kCrashMarkerFile);

  Journal* expected = nullptr;
  auto* fresh = new Journal(*reached, enabled, std::move(logs->fd));  // lives as long as the process
  if (!the_journal.compare_exchange_strong(expected, fresh)) delete fresh;  // the first one stays
  if (marker) the_journal.load()->hold_crash_marker(std::move(*marker));

  journal_append(StartEvent{journal_now(), BROVA_VERSION, unclean}, /*wait=*/true);

  static std::once_flag hook_installed;
  std::call_once(hook_installed, [] {
    add_panic_hook(record_panic);
    route_terminate_to_panic_hook();
  });
}

Journal* process_journal() { return the_journal.load(); }

void journal_append(Event event, bool wait) {
  if (Journal* journal = process_journal()) journal->append(std::move(event), wait);
}

std::vector<Event> read_journal() {
  Journal* journal = process_journal();
  return journal ? journal->read() : std::vector<Event>{};
}

bool report_clear() {
  Journal* journal = process_journal();
  return journal && journal->clear();
}

void remove_crash_marker() {
  if (Journal* journal = process_journal()) journal->remove_crash_marker();
}

void set_journal_enabled(bool enabled) {
  if (Journal* journal = process_journal()) journal->set_enabled(enabled);
}

}  // namespace brova::report
