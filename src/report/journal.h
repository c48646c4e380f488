#pragma once
// The usage journal: "uso.jsonl" in the log folder, one record per line,
// rewritten whole through a temporary file at each append and kept under
// 1 MiB; beside it the crash marker "abierto.marca", present while the
// program runs and locked (shared) by each running process, so that a
// marker nobody holds is a crash and one held by a live process is not. File errors are swallowed: the journal never stops the
// program.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.h"
#include "files/file_lock.h"
#include "platform/unique_fd.h"
#include "report/event.h"
#include "report/journal_text.h"

namespace brova::report {

inline constexpr const char* kJournalFile = "uso.jsonl";
inline constexpr const char* kCrashMarkerFile = "abierto.marca";
inline constexpr const char* kJournalLockFile = "uso.lock";

class Journal {
 public:
  // `held`, when given, is the folder `log_folder` reaches through its
  // descriptor, kept open as long as the journal.
  Journal(std::filesystem::path log_folder, bool enabled, platform::UniqueFd held = {});
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::filesystem::path& log_folder() const { return log_folder_; }
  std::filesystem::path file() const { return log_folder_ / kJournalFile; }
  std::filesystem::path crash_marker() const { return log_folder_ / kCrashMarkerFile; }

  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  void set_enabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

  // Appends one record when enabled. With `wait` clear the record is dropped
  // when another append holds the journal (the panic path, which must not
  // block or deadlock).
  void append(Event event, bool wait);
  // Every record that reads back, in file order.
  std::vector<Event> read() const;
  // Deletes the journal file; true when it is gone (or was never there).
  bool clear();
  // Keeps this process's hold on the crash marker until remove_crash_marker.
  void hold_crash_marker(files::FileLock held);
  // Removes the marker unless another live process holds it; drops our hold.
  void remove_crash_marker();

 private:
  platform::UniqueFd held_;
  std::filesystem::path log_folder_;
  std::mutex lock_;
  std::atomic<bool> enabled_;
  std::mutex marker_mutex_;
  std::optional<files::FileLock> marker_;
};

// Start-up's look at the crash marker: whether a run ended without its
// clean exit, and this process's hold on the marker (made when missing).
std::pair<bool, std::optional<files::FileLock>> take_crash_marker(const std::filesystem::path& marker);

// ---- the process's journal ----

// Start-up: notes whether the previous run left its crash marker, writes a
// new one, sets up the process's journal, appends the start event and
// installs the panic hook. Without a log folder it does nothing.
void start_journal(const AppHandle& app, bool enabled);

// The process's journal, or nullptr before start_journal.
Journal* process_journal();

// Each does nothing (read: empty, clear: false) before start_journal.
void journal_append(Event event, bool wait = true);
std::vector<Event> read_journal();
// The body of the command of the same name.
bool report_clear();
// Clean exit: the next start sees no crash.
void remove_crash_marker();
// The settings switch; takes effect at the next append.
void set_journal_enabled(bool enabled);

// The panic record: message redacted, location shortened.
PanicEvent panic_event(std::string_view message, std::string_view file, std::uint32_t line);

}  // namespace brova::report
