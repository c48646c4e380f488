#include "files/link_walk.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "files/drive_kind.h"

namespace brova::files {
namespace {

constexpr long kProcMagic = 0x9fa0;
// The kernel's own limit on links followed in one look-up.
constexpr int kMaxLinks = 40;

// The parts still to look up, the next one last.
using PartsLeft = std::vector<std::string>;

void push_parts(PartsLeft& left, std::string_view text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto end = std::min(text.find('/', at), text.size());
    if (end > at) parts.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  // A name ending in "/" must be a folder: "." after it checks that.
  if (!text.empty() && text.back() == '/' && !parts.empty()) parts.emplace_back(".");
  left.insert(left.end(), parts.rbegin(), parts.rend());
}

platform::UniqueFd open_root() { return platform::UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// The entry `name` in `folder`, never followed. Where more parts follow it
// is asked for as a folder first, which also mounts a folder mounted only
// once it is entered; a link there is then opened as what it is.
Result<platform::UniqueFd, int> open_part(int folder, const std::string& name, bool more_follow) {
  if (more_follow) {
    platform::UniqueFd as_folder(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (as_folder) return as_folder;
    if (errno != ENOTDIR) return Err{errno};
  }
  platform::UniqueFd entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) return Err{errno};
  return entry;
}

bool on_proc(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == kProcMagic;
}

Result<std::string, int> link_text(int link) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(link, "", text.data(), text.size());
  if (n < 0) return Err{errno};
  if (n == 0) return Err{ENOENT};
  if (static_cast<std::size_t>(n) >= text.size()) return Err{ENAMETOOLONG};
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

bool others_may_put(int folder_fd, const struct stat& folder, const struct stat& entry) {
  const uid_t me = ::geteuid();
  // Root is trusted: it may change anything anyway.
  auto someone_else = [me](uid_t owner) { return owner != me && owner != 0; };
  // Another user's folder is his to fill, whatever its mode.
  if (someone_else(folder.st_uid)) return true;
  // A drive whose modes come from its mount checks no one's rights by them.
  if (drive_kind("/proc/self/fd/" + std::to_string(folder_fd)) == DriveKind::fat_family) return true;
  // A folder of the user's own that its group may write is taken as the
  // user's: the group is most often the user's alone. One that everyone
  // may write, or root's that a group may, is open to others.
  const bool others_write = (folder.st_mode & S_IWOTH) || ((folder.st_mode & S_IWGRP) && folder.st_uid != me);
  if (!others_write) return false;
  // Without the sticky bit anyone there may replace any name. With it, no
  // one may replace a name of the user's (nor root's), but anyone may put
  // a name of his own: a link someone else owns there is his.
  if (!(folder.st_mode & S_ISVTX)) return true;
  return someone_else(entry.st_uid);
}

bool private_to_user(const struct stat& file) { return file.st_uid == ::geteuid() && !(file.st_mode & S_IROTH); }

Result<WalkedName, int> walk_name(const std::filesystem::path& path) {
  if (path.empty()) return Err{ENOENT};
  PartsLeft left;
  push_parts(left, path.native());
  platform::UniqueFd at(path.is_absolute() ? open_root() : platform::UniqueFd(::open(".", O_PATH | O_CLOEXEC)));
  if (!at) return Err{errno};
  WalkedName walked;
  int links = 0;
  while (!left.empty()) {
    const std::string name = std::move(left.back());
    left.pop_back();
    auto entry = open_part(at.get(), name, !left.empty());
    if (!entry) return Err{entry.error()};
    struct stat st {};
    if (::fstat(entry->get(), &st) != 0) return Err{errno};
    if (!S_ISLNK(st.st_mode)) {
      at = std::move(*entry);
      continue;
    }
    if (++links > kMaxLinks) return Err{ELOOP};
    if (on_proc(at.get())) {
      // A process's open file, folder or program: the kernel's own link,
      // which leads to that very file whatever its text says.
      platform::UniqueFd followed(::openat(at.get(), name.c_str(), O_PATH | O_CLOEXEC));
      if (!followed) return Err{errno};
      at = std::move(followed);
      continue;
    }
    struct stat folder {};
    if (::fstat(at.get(), &folder) != 0) return Err{errno};
    walked.through_shared_link = walked.through_shared_link || others_may_put(at.get(), folder, st);
    auto text = link_text(entry->get());
    if (!text) return Err{text.error()};
    push_parts(left, *text);
    if (text->front() == '/') at = open_root();
    if (!at) return Err{errno};
  }
  if (::fstat(at.get(), &walked.status) != 0) return Err{errno};
  walked.handle = std::move(at);
  return walked;
}

}  // namespace brova::files
