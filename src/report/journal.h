#pragma once
// The usage journal: "uso.jsonl" in the log folder, one record per line,
// rewritten whole through "uso.jsonl.tmp" at each append and kept under
// 1 MiB; beside it the crash marker "abierto.marca", present while the
// program runs. File errors are swallowed: the journal never stops the
// program.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "report/event.h"

namespace brova::report {

inline constexpr const char* kJournalFile = "uso.jsonl";
inline constexpr const char* kCrashMarkerFile = "abierto.marca";
inline constexpr std::size_t kJournalCap = 1'048'576;

class Journal {
 public:
  Journal(std::filesystem::path log_folder, bool enabled);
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
  void remove_crash_marker() const;

 private:
  std::filesystem::path log_folder_;
  std::mutex lock_;
  std::atomic<bool> enabled_;
};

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

// ---- the file rules, open for tests ----

// The existing text with the line appended (a line feed added before it
// when missing). Past `cap` only whole lines of the newest cap/2 bytes stay.
// nullopt when the line alone is too long to survive the cut: that event is
// dropped rather than the history.
std::optional<std::string> append_capped(std::string existing, std::string_view line, std::size_t cap);

// Every line (LF or CR LF ended) that reads as a record; lines that are not
// UTF-8 or do not read are skipped.
std::vector<Event> parse_journal(std::string_view text);

// The journal text with lines that are not UTF-8 left out.
std::string keep_readable_lines(std::string_view text);

// The panic record: message redacted, location shortened.
PanicEvent panic_event(std::string_view message, std::string_view file, std::uint32_t line);

}  // namespace brova::report
