#include "report/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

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

// The file's bytes; "" when it does not exist; nullopt when it exists but
// cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  auto file = files::read_whole_file(path);
  if (file.status == files::ReadStatus::failed) return std::nullopt;
  return std::move(file.bytes);
}

// Calls `each` with every line of `text` (without its line feed); a final
// line feed starts no empty last line.
template <class F>
void for_each_line(std::string_view text, F each) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    each(text.substr(begin, end - begin), end < text.size());
    begin = end + 1;
  }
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

Journal::Journal(fs::path log_folder, bool enabled) : log_folder_(std::move(log_folder)), enabled_(enabled) {}

void Journal::append(Event event, bool wait) {
  if (!enabled()) return;
  redact_clip_error(event);
  const std::string line = write_journal_event(event);
  HeldLock held(lock_, wait);
  if (!held.owned()) return;
  const fs::path path = file();
  auto existing = read_file(path);
  if (!existing) return;  // there but unreadable: never overwrite it blindly
  if (!files::is_valid_utf8(*existing)) *existing = keep_readable_lines(*existing);
  auto text = append_capped(std::move(*existing), line, kJournalCap);
  if (!text) return;
  fs::path companion = path;
  companion += ".tmp";
  // On disk before it replaces the journal: a power cut leaves old or new.
  if (files::write_file_synced(companion, *text, 0600) == 0) ::rename(companion.c_str(), path.c_str());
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

void Journal::remove_crash_marker() const { ::unlink(crash_marker().c_str()); }

// ---- the file rules ----

std::optional<std::string> append_capped(std::string existing, std::string_view line, std::size_t cap) {
  std::string text = std::move(existing);
  if (!text.empty() && text.back() != '\n') text += '\n';
  text.append(line);
  text += '\n';
  if (text.size() <= cap) return text;
  std::size_t start = text.size() - cap / 2;
  while (!files::is_char_boundary(text, start)) ++start;
  const std::size_t line_feed = text.find('\n', start);
  if (line_feed + 1 >= text.size()) return std::nullopt;  // only the new line's end is left
  return text.substr(line_feed + 1);
}

std::vector<Event> parse_journal(std::string_view text) {
  std::vector<Event> events;
  for_each_line(text, [&](std::string_view line, bool) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!files::is_valid_utf8(line)) return;
    if (auto event = read_journal_event(line)) events.push_back(std::move(*event));
  });
  return events;
}

std::string keep_readable_lines(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for_each_line(text, [&](std::string_view line, bool ended) {
    if (!files::is_valid_utf8(line)) return;
    kept.append(line);
    if (ended) kept += '\n';
  });
  return kept;
}

PanicEvent panic_event(std::string_view message, std::string_view file, std::uint32_t line) {
  return PanicEvent{journal_now(), redact_private(message, private_words()), short_panic_location(file, line)};
}

// ---- the process's journal ----

void start_journal(const AppHandle& /*app*/, bool enabled) {
  auto folder = platform::logs_dir();
  if (!folder) return;
  std::error_code ignored;
  fs::create_directories(*folder, ignored);
  const fs::path marker = *folder / kCrashMarkerFile;
  struct stat st {};
  const bool unclean = ::lstat(marker.c_str(), &st) == 0;
  { platform::UniqueFd created(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)); }

  Journal* expected = nullptr;
  auto* fresh = new Journal(*folder, enabled);  // lives as long as the process
  if (!the_journal.compare_exchange_strong(expected, fresh)) delete fresh;  // the first one stays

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
