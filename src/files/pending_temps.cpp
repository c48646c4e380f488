#include "files/pending_temps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "files/free_path.h"
#include "files/utf8.h"
#include "platform/unique_fd.h"
#include "platform/folders.h"
#include "files/temp_folder.h"

namespace brova::files {
namespace fs = std::filesystem;

namespace {

std::string_view trimmed(std::string_view line) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = line.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(kBlank);
  return line.substr(first, last - first + 1);
}

// Holds an exclusive lock on the whole open list while it changes; another
// program's change waits for it. Released when the descriptor closes.
bool lock_for_change(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The list, opened without following a link or waiting on a FIFO; only a
// regular file counts.
platform::UniqueFd open_list(const fs::path& path, int flags) {
  platform::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

std::string read_from_start(int fd) {
  std::string text;
  char buffer[1 << 14];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A line back into the path's bytes: every "\xHH" is one byte; anything
// else stays as it is (lines written before escaping existed read the same).
std::string unescaped(std::string_view line) {
  std::string bytes;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x' && hex_digit(line[i + 2]) >= 0 &&
        hex_digit(line[i + 3]) >= 0) {
      bytes += static_cast<char>(hex_digit(line[i + 2]) * 16 + hex_digit(line[i + 3]));
      i += 3;
    } else {
      bytes += line[i];
    }
  }
  return bytes;
}

std::vector<fs::path> listed_paths(std::string_view text) {
  std::vector<fs::path> paths;
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    paths.emplace_back(unescaped(trimmed(text.substr(begin, end - begin))));
    begin = end + 1;
  }
  return paths;
}

// Deletes one listed file. Inside one of our private temporary folders the
// folder itself must still be ours: one swapped for a link is not followed.
bool remove_listed_file(const fs::path& listed) {
  const fs::path parent = listed.parent_path();
  if (!is_own_temp(parent)) {
    std::error_code ec;
    return fs::remove(listed, ec) && !ec;
  }
  platform::UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  return ::unlinkat(folder.get(), listed.filename().c_str(), 0) == 0;
}

// Empties and removes a listed private folder: only one of ours, never
// through a link.
bool remove_listed_folder(const fs::path& listed) {
  platform::UniqueFd folder(::open(listed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  remove_folder_contents(folder.get());
  return ::rmdir(listed.c_str()) == 0;
}

// Files first, then the folders (with what is left in them).
std::vector<fs::path> remove_listed(const std::vector<fs::path>& paths) {
  std::vector<fs::path> deleted;
  std::vector<fs::path> folders;
  for (const auto& listed : paths) {
    // Only our own temporary files are ever deleted, whatever the list says.
    if (listed.empty() || !is_own_temp(listed)) continue;
    std::error_code ec;
    const auto status = fs::symlink_status(listed, ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      folders.push_back(listed);
    } else if (remove_listed_file(listed)) {
      deleted.push_back(listed);
    }
  }
  for (const auto& folder : folders) {
    if (remove_listed_folder(folder)) deleted.push_back(folder);
  }
  return deleted;
}

// The path as one line of the list: bytes that are not UTF-8, control
// characters, the backslash and blanks at either end written as "\xHH",
// so that any path (a Latin-1 name included) reads back as the same bytes
// and the list stays UTF-8 text.
std::string escaped(const std::string& path) {
  std::string line;
  std::size_t i = 0;
  auto escape = [&](unsigned char byte) { line += fmt::format("\\x{:02x}", byte); };
  while (i < path.size()) {
    const auto byte = static_cast<unsigned char>(path[i]);
    const bool at_end = i == 0 || i + 1 == path.size();
    if (byte < 0x20 || byte == 0x7f || byte == '\\' || (at_end && byte == ' ')) {
      escape(byte);
      ++i;
      continue;
    }
    std::size_t length = utf8_sequence_length(std::string_view(path).substr(i));
    if (length == 0) {
      escape(byte);
      ++i;
      continue;
    }
    line.append(path, i, length);
    i += length;
  }
  return line;
}

}  // namespace

void record_pending_temp(PendingTemps& temps, const fs::path& path) {
  const std::string line = escaped(path.string()) + "\n";
  std::lock_guard lock(temps.mutex);
  const auto list = open_list(temps.list_path, O_WRONLY | O_APPEND | O_CREAT);
  if (!list || !lock_for_change(list.get())) return;
  // One write call, so a crash never leaves half a line before a later one.
  [[maybe_unused]] const ssize_t written = ::write(list.get(), line.data(), line.size());
}

void forget_pending_temp(PendingTemps& temps, const fs::path& path) {
  std::lock_guard lock(temps.mutex);
  const auto list = open_list(temps.list_path, O_RDWR);
  if (!list || !lock_for_change(list.get())) return;
  const std::string text = read_from_start(list.get());
  std::string kept;
  bool changed = false;
  for (const auto& listed : listed_paths(text)) {
    if (listed == path) {
      changed = true;
    } else if (!listed.empty()) {
      kept += escaped(listed.string()) + "\n";
    }
  }
  if (!changed) return;
  // Emptied first: a crash in between loses lines (leftovers stay), but
  // never leaves a piece of a line that could name another file.
  if (::ftruncate(list.get(), 0) != 0) return;
  [[maybe_unused]] const ssize_t written = ::pwrite(list.get(), kept.data(), kept.size(), 0);
}

TempRecorder pending_temp_recorder(const AppHandle& app) {
  std::weak_ptr<App> weak = app;
  return [weak](const fs::path& path) {
    const auto app = weak.lock();
    if (!app) return;
    if (const auto temps = app->try_state<PendingTemps>()) record_pending_temp(*temps, path);
  };
}

TempList pending_temp_list(const AppHandle& app) {
  std::weak_ptr<App> weak = app;
  return {pending_temp_recorder(app), [weak](const fs::path& path) {
            const auto app = weak.lock();
            if (!app) return;
            if (const auto temps = app->try_state<PendingTemps>()) forget_pending_temp(*temps, path);
          }};
}

LoadedPendingTemps load_pending_temps(const fs::path& list_path) {
  LoadedPendingTemps loaded;
  loaded.temps = std::make_shared<PendingTemps>(list_path);
  // The program's data folder: for this user only.
  platform::ensure_private_dir(list_path.parent_path());
  // The list names the user's files: readable by the user only.
  // Never through a link, and a FIFO there must not block the start.
  auto list = open_list(list_path, O_RDWR | O_CREAT);
  if (!list) return loaded;
  if (::flock(list.get(), LOCK_EX | LOCK_NB) == 0) {
    loaded.alone = true;
    loaded.deleted = remove_listed(listed_paths(read_from_start(list.get())));
    [[maybe_unused]] const int emptied = ::ftruncate(list.get(), 0);  // a failure only leaves old lines to retry
  }
  // Another program running holds it shared: its files stay, and so do their lines.
  ::flock(list.get(), LOCK_SH);
  loaded.temps->held = std::move(list);
  return loaded;
}

std::size_t remove_join_lists(const fs::path& folder) {
  constexpr std::string_view kPrefixes[] = {kJoinListPrefix, kGraphScriptPrefix};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const std::string_view suffix = kJoinListSuffix;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const bool ours = std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](std::string_view prefix) {
      return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
    });
    if (!ours) continue;
    if (it->is_directory(ec)) continue;  // delete as a file only
    std::error_code remove_error;
    if (fs::remove(it->path(), remove_error) && !remove_error) ++removed;
  }
  return removed;
}

void cleanup_temps(const AppHandle& app) {
  auto data = platform::data_dir();
  std::optional<LoadedPendingTemps> loaded;
  if (data) loaded = load_pending_temps(*data / kPendingTempsFile);
  // Another program running may be joining files with its lists.
  if (!loaded || loaded->alone) {
    if (auto temp = platform::user_temp_dir()) remove_join_lists(*temp);
  }
  if (loaded) app->manage(std::move(loaded->temps));
}

}  // namespace brova::files
