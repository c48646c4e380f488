#include "files/pending_temps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/hex_digit.h"
#include "files/free_path.h"
#include "files/private_work.h"
#include "files/temp_folder.h"
#include "files/utf8.h"
#include "platform/folders.h"
#include "platform/read_at.h"
#include "platform/unique_fd.h"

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

// The list in the open data folder, opened without following a link or
// waiting on a FIFO; only a regular file counts.
platform::UniqueFd open_list(const platform::OpenedFolder& data, int flags) {
  platform::UniqueFd fd(
      ::openat(data.fd.get(), kPendingTempsFile, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

std::string read_from_start(int fd) {
  std::string text;
  char buffer[1 << 14];
  for (off_t at = 0;;) {
    const ssize_t got = platform::read_at(fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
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

// One line of the list: a path and, since lines carry them, the identity
// of the folder made there and the name of the marker file put inside it;
// or something the program made inside such a folder (a file, a folder),
// with its identity, that folder's marker and its modification time when
// listed.
struct ListedTemp {
  fs::path path;
  std::optional<FileIdentity> identity;
  std::string marker;  // empty in lines of older programs
  bool made_inside = false;
  std::optional<std::int64_t> modified_ns = std::nullopt;  // none in lines of older programs
};

// The field that marks a line for something made inside a listed folder.
constexpr std::string_view kMadeInside = "made";

// A whole decimal number.
template <class Number>
std::optional<Number> decimal(std::string_view text) {
  Number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "<device>:<inode>".
std::optional<FileIdentity> parsed_identity(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto device = decimal<unsigned long long>(text.substr(0, colon));
  const auto inode = decimal<unsigned long long>(text.substr(colon + 1));
  if (!device || !inode) return std::nullopt;
  return FileIdentity{static_cast<dev_t>(*device), static_cast<ino_t>(*inode)};
}

// ".brova-mark." and letters or digits: a name inside the folder itself.
bool is_marker_name(std::string_view text) {
  if (!text.starts_with(kFolderMarkerPrefix) || text.size() == kFolderMarkerPrefix.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(kFolderMarkerPrefix.size()), text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// "<path>", "<path>\t<identity>" (older programs), "<path>\t<identity>\t<marker>",
// or "<path>\t<identity>\t<marker>\tmade\t<modified>" for something made
// inside (older programs: without "\t<modified>").
ListedTemp listed_temp(std::string_view line) {
  line = trimmed(line);
  std::optional<std::int64_t> modified_ns;
  if (const auto tab = line.rfind('\t'); tab != std::string_view::npos &&
                                          line.substr(0, tab).ends_with("\t" + std::string(kMadeInside))) {
    modified_ns = decimal<std::int64_t>(line.substr(tab + 1));
    if (modified_ns) line = line.substr(0, tab);
  }
  bool made_inside = false;
  if (const auto tab = line.rfind('\t'); tab != std::string_view::npos && line.substr(tab + 1) == kMadeInside) {
    made_inside = true;
    line = line.substr(0, tab);
  }
  std::string marker;
  // A tab in a path is always written escaped: a bare one starts a field.
  if (const auto tab = line.rfind('\t'); tab != std::string_view::npos && is_marker_name(line.substr(tab + 1))) {
    marker = std::string(line.substr(tab + 1));
    line = line.substr(0, tab);
  }
  if (const auto tab = line.rfind('\t'); tab != std::string_view::npos) {
    if (auto identity = parsed_identity(line.substr(tab + 1))) {
      // Made inside: only with the marker of the folder it was made in.
      if (made_inside && marker.empty()) return {};
      return {unescaped(trimmed(line.substr(0, tab))), identity, std::move(marker), made_inside, modified_ns};
    }
  }
  if (made_inside) return {};
  return {unescaped(line), std::nullopt, {}};
}

std::vector<ListedTemp> listed_temps(std::string_view text) {
  std::vector<ListedTemp> temps;
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    temps.push_back(listed_temp(text.substr(begin, end - begin)));
    begin = end + 1;
  }
  return temps;
}

// Whether the drive that held the listed folder is away: the nearest
// folder above its missing parent that exists is on another device than
// the folder made (the drive's mount point, or where it was). Where that
// folder is on the folder's own device, the drive is here and the parent
// was renamed or removed: nothing at the listed path is ours any more.
bool drive_away(const fs::path& missing_parent, const FileIdentity& made) {
  for (fs::path above = missing_parent.parent_path();; above = above.parent_path()) {
    struct stat st {};
    // A link found there is itself on the drive it lies on, wherever it leads.
    if (::fstatat(AT_FDCWD, above.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st.st_dev != made.device;
    if (above == above.root_path() || above.empty()) return false;
  }
}

// What the program listed making inside a folder: its inode number and,
// in lines that carry it, its modification time then.
struct Made {
  ino_t inode = 0;
  std::optional<std::int64_t> modified_ns;
};

// What the program made inside one listed folder, by the path inside it
// (the folder is found by its marker: the same drive, whatever number its
// device has now).
using MadeInside = std::map<fs::path, Made>;

// How much earlier than listed a file of ours may show its time: a drive
// may show finer times while mounted than it keeps (FAT keeps 2 seconds).
constexpr std::int64_t kCoarsestTimeNs = 2'000'000'000;

// Whether `entry`, found where the program listed making `made`, is still
// what it made: the same number and owner, and not changed last before it
// was listed. The program only writes into what it made, while a file
// moved there from elsewhere keeps its older time, whatever number the
// drive gave it (exFAT after a remount, an NTFS record used again). Without
// a listed time (older programs) only a folder nobody else can write in
// (`private_folder`) vouches for it.
bool still_made(const Made& made, const struct stat& entry, bool private_folder) {
  if (made.inode != entry.st_ino || entry.st_uid != ::geteuid()) return false;
  if (!made.modified_ns) return private_folder;
  return stamp_of(entry).modified_ns + kCoarsestTimeNs >= *made.modified_ns;
}

MadeInside made_inside(const ListedTemp& folder, const std::vector<ListedTemp>& temps) {
  MadeInside made;
  for (const auto& entry : temps) {
    if (!entry.made_inside || entry.marker != folder.marker) continue;
    const fs::path relative = entry.path.lexically_relative(folder.path);
    if (relative.empty() || *relative.begin() == "..") continue;
    made.emplace(relative, Made{entry.identity->inode, entry.modified_ns});
  }
  return made;
}

// Removes from the listed folder what the program listed making there (its
// name and identity), never anything merely named like it, then the folder
// once nothing else is left; only while its name holds the very folder made
// there, one of ours holding its marker (found again after a drive was
// mounted anew, whatever its inode number now), never through a link.
FolderRemoval remove_listed_folder(const ListedTemp& listed, const MadeInside& made) {
  platform::UniqueFd parent(::open(listed.path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) {
    const int error = errno;
    // A drive not plugged in now: a marked folder is looked for again next time.
    if (error == ENOENT && !listed.marker.empty() && drive_away(listed.path.parent_path(), *listed.identity)) {
      return FolderRemoval::failed;
    }
    return error == ENOENT || error == ENOTDIR ? FolderRemoval::elsewhere : FolderRemoval::failed;
  }
  const std::string name = listed.path.filename().string();
  platform::UniqueFd folder(
      ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!folder) {
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? FolderRemoval::elsewhere : FolderRemoval::failed;
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return FolderRemoval::failed;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return FolderRemoval::elsewhere;
  if (!holds_marker(folder.get(), listed.marker)) return FolderRemoval::elsewhere;
  // Only what the program made there goes: a file someone else put in it
  // (while it was renamed, say), even under a name the program uses,
  // keeps the folder and its line.
  const auto ours = [&made, private_folder = platform::users_alone(folder.get())](const fs::path& relative, const struct stat& entry) {
    const auto found = made.find(relative);
    return found != made.end() && still_made(found->second, entry, private_folder);
  };
  return remove_open_folder(parent.get(), name, folder.get(), listed.marker, ours);
}

struct Cleaned {
  std::vector<fs::path> deleted;
  std::vector<ListedTemp> kept;  // still there to remove
};

Cleaned remove_listed(const std::vector<ListedTemp>& temps) {
  Cleaned cleaned;
  for (const auto& listed : temps) {
    // Only our own temporary folders are ever removed, whatever the list
    // says, and only one that can be told apart from a folder of the user's
    // by its marker. Lines of older programs say neither that nor what was
    // made inside: they go, and what they name stays.
    if (listed.made_inside || listed.path.empty() || !is_own_temp(listed.path) || !listed.identity ||
        listed.marker.empty()) {
      continue;
    }
    const MadeInside made = made_inside(listed, temps);
    switch (remove_listed_folder(listed, made)) {
      case FolderRemoval::removed: cleaned.deleted.push_back(listed.path); break;
      case FolderRemoval::failed:
        // Still there to remove, with what it holds of ours.
        cleaned.kept.push_back(listed);
        for (const auto& entry : temps) {
          if (entry.made_inside && entry.marker == listed.marker && made.contains(entry.path.lexically_relative(listed.path))) {
            cleaned.kept.push_back(entry);
          }
        }
        break;
      case FolderRemoval::elsewhere: break;  // not at its name any more: nothing there is ours
    }
  }
  return cleaned;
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

// The list's line for one folder, its line feed included.
std::string list_line(const ListedTemp& listed) {
  std::string line = escaped(listed.path.string());
  if (listed.identity) {
    line += fmt::format("\t{}:{}", static_cast<unsigned long long>(listed.identity->device),
                        static_cast<unsigned long long>(listed.identity->inode));
    if (!listed.marker.empty()) line += "\t" + listed.marker;
    if (listed.made_inside) line += "\t" + std::string(kMadeInside);
    if (listed.made_inside && listed.modified_ns) line += fmt::format("\t{}", *listed.modified_ns);
  }
  return line + "\n";
}

// Appends `line` to the list in one write call, so a crash never leaves
// half a line before a later one.
void append_line(PendingTemps& temps, const std::string& line) {
  std::lock_guard lock(temps.mutex);
  const auto list = open_list(temps.folder, O_WRONLY | O_APPEND | O_CREAT);
  if (!list || !lock_for_change(list.get())) return;
  [[maybe_unused]] const ssize_t written = ::write(list.get(), line.data(), line.size());
}

// Replaces the whole list by `text`. Emptied first: a crash in between loses
// lines (leftovers stay), but never leaves a piece of a line that could
// name another folder.
void rewrite_list(int list_fd, const std::string& text) {
  if (::ftruncate(list_fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t written = ::pwrite(list_fd, text.data(), text.size(), 0);
}

}  // namespace

void record_pending_temp(PendingTemps& temps, const fs::path& path, FileIdentity identity,
                         const std::string& marker) {
  append_line(temps, list_line({path, identity, is_marker_name(marker) ? marker : std::string()}));
}

void record_made_inside(PendingTemps& temps, const fs::path& path, const FileStamp& made, const std::string& marker) {
  if (!is_marker_name(marker)) return;
  append_line(temps, list_line({path, made.identity, marker, true, made.modified_ns}));
}

void forget_pending_temp(PendingTemps& temps, const fs::path& path) {
  std::lock_guard lock(temps.mutex);
  const auto list = open_list(temps.folder, O_RDWR);
  if (!list || !lock_for_change(list.get())) return;
  std::string kept;
  bool changed = false;
  for (const auto& listed : listed_temps(read_from_start(list.get()))) {
    const auto inside = listed.path.lexically_relative(path);
    if (listed.path == path || (!inside.empty() && *inside.begin() != "..")) {
      changed = true;
    } else if (!listed.path.empty()) {
      kept += list_line(listed);
    }
  }
  if (changed) rewrite_list(list.get(), kept);
}

TempList pending_temp_list(const AppHandle& app) {
  std::weak_ptr<App> weak = app;
  auto temps = [weak]() -> std::shared_ptr<PendingTemps> {
    const auto app = weak.lock();
    return app ? app->try_state<PendingTemps>() : nullptr;
  };
  return {[temps](const fs::path& path, FileIdentity identity, const std::string& marker) {
            if (const auto pending = temps()) record_pending_temp(*pending, path, identity, marker);
          },
          [temps](const fs::path& path) {
            if (const auto pending = temps()) forget_pending_temp(*pending, path);
          },
          [temps](const fs::path& path, const FileStamp& made, const std::string& marker) {
            if (const auto pending = temps()) record_made_inside(*pending, path, made, marker);
          }};
}

LoadedPendingTemps load_pending_temps(platform::OpenedFolder data) {
  LoadedPendingTemps loaded;
  loaded.temps = std::make_shared<PendingTemps>(std::move(data));
  // The list names the user's files: readable by the user only.
  // Never through a link, and a FIFO there must not block the start.
  auto list = open_list(loaded.temps->folder, O_RDWR | O_CREAT);
  if (!list) return loaded;
  if (::flock(list.get(), LOCK_EX | LOCK_NB) == 0) {
    loaded.alone = true;
    auto cleaned = remove_listed(listed_temps(read_from_start(list.get())));
    loaded.deleted = std::move(cleaned.deleted);
    // What could not be removed stays listed until it is gone; a failure
    // here only leaves old lines to retry.
    std::string kept;
    for (const auto& listed : cleaned.kept) kept += list_line(listed);
    rewrite_list(list.get(), kept);
  }
  // Another program running holds it shared: its files stay, and so do their lines.
  ::flock(list.get(), LOCK_SH);
  loaded.temps->held = std::move(list);
  return loaded;
}

std::size_t remove_join_lists_and_graphs(const fs::path& folder) {
  constexpr std::string_view kPrefixes[] = {kJoinListPrefix, kGraphScriptPrefix};
  const std::string_view suffix = kJoinListSuffix;
  platform::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return 0;
  std::size_t removed = 0;
  for (const auto& name : folder_entry_names(folder_fd.get())) {
    const bool ours = std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](std::string_view prefix) {
      return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
    });
    // Deleted as a file only, by the folder's descriptor: a folder of that
    // name fails the unlink and stays.
    if (ours && ::unlinkat(folder_fd.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

void cleanup_temps(const AppHandle& app) {
  // The list names folders to remove: never one reached through a link.
  auto data = platform::open_own_folder(platform::OwnBase::data);
  std::optional<LoadedPendingTemps> loaded;
  if (data) loaded = load_pending_temps(std::move(*data));
  // Another program running may be joining files with its lists.
  if (!loaded || loaded->alone) {
    if (auto temp = platform::user_temp_dir()) remove_join_lists_and_graphs(*temp);
  }
  // Nothing runs yet, and no other program works: what the work folder
  // holds is what killed runs left.
  if (loaded && loaded->alone) {
    if (const auto work = clear_private_work_folder()) forget_pending_temp(*loaded->temps, *work);
  }
  if (loaded) app->manage(std::move(loaded->temps));
}

}  // namespace brova::files
