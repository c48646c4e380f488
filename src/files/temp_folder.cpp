#include "files/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "files/free_path.h"
#include "platform/folders.h"

namespace brova::files {
namespace fs = std::filesystem;

namespace {

// Six letters or digits, as mkdtemp would pick.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kChars[b % (sizeof kChars - 1)];
  return suffix;
}

// 24 random letters or digits: a name nobody can guess or reuse by chance.
std::string random_marker() {
  std::string marker = std::string(kFolderMarkerPrefix);
  for (int i = 0; i < 4; ++i) marker += random_suffix();
  return marker;
}

bool same_file(const struct stat& a, const struct stat& b) { return identity_of(a) == identity_of(b); }

bool is_live_private_folder(FileIdentity identity);

std::function<void(int, const std::string&)>& folder_made_seam() {
  static std::function<void(int, const std::string&)> seam;
  return seam;
}

// Makes the open folder of ours `folder_fd` (`st` its status) 0700, where
// a default ACL or the mount gave it more, and reads its status again into
// `st`. Where modes come from the mount (FAT and exFAT drives, NTFS, some
// network shares) no change of mode holds, whatever the answer to it: the
// status read afterwards tells. False only when the mode could not be set
// for another reason.
bool make_owner_only(int folder_fd, struct stat& st) {
  if (!platform::users_alone(folder_fd) && ::fchmod(folder_fd, 0700) != 0 && errno != EPERM && errno != ENOSYS &&
      errno != EOPNOTSUPP) {
    return false;
  }
  return ::fstat(folder_fd, &st) == 0;
}

}  // namespace

std::optional<fs::path> descriptor_path(int folder_fd) {
  const fs::path path = fs::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(folder_fd);
  struct stat by_handle {}, by_path {};
  if (::fstat(folder_fd, &by_handle) != 0 || ::stat(path.c_str(), &by_path) != 0) return std::nullopt;
  if (!same_file(by_handle, by_path)) return std::nullopt;
  return path;
}

Result<std::shared_ptr<const FolderHandle>, FileError> FolderHandle::open(const fs::path& folder) {
  if (folder.empty()) return err(std::string("la carpeta no tiene nombre"));
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Err{failure("no se pudo abrir la carpeta", errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err{failure("no se pudo abrir la carpeta", errno)};
  const bool is_private = is_live_private_folder(identity_of(st));
  return std::make_shared<const FolderHandle>(platform::OpenedFolder{std::move(fd), folder}, is_private);
}

namespace {

// The name under which the open folder `folder_fd` holds the entry
// `identity`, looked at without following links.
std::optional<std::string> name_in(int folder_fd, FileIdentity identity) {
  for (const auto& name : folder_entry_names(folder_fd)) {
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(st) == identity) return name;
  }
  return std::nullopt;
}

}  // namespace

struct TempFolder::State {
  std::shared_ptr<const FolderHandle> parent;
  std::string name;
  std::shared_ptr<const FolderHandle> handle;
  FileIdentity identity;  // of the folder made, once opened
  std::string marker;     // the marker file in it, when it is listed
  TempList temps;
  bool keeps_privacy = false;
  // Inside another private folder: the listed one it lies in, and the path
  // from there (this folder's name included).
  std::shared_ptr<State> listed_in;
  fs::path inside;
  std::mutex mutex;
  bool removed = false;

  std::filesystem::path listed_path() const { return parent->path() / name; }

  // Lists `relative`, made here, with the listed folder this one is or lies in.
  void note_made(const fs::path& relative, const FileStamp& made) const {
    if (listed_in) {
      listed_in->note_made(inside / relative, made);
    } else if (!marker.empty()) {
      temps.add_made(listed_path() / relative, made, marker);
    }
  }

  // Everything in it, then the folder, once.
  void remove() {
    std::lock_guard lock(mutex);
    if (removed) return;
    removed = true;
    // A folder that stayed is still ours to remove: it stays listed for the
    // next start. One renamed away is out of reach of its listed name, but
    // not of the folder it was in.
    auto removal = remove_open_folder(parent->fd(), name, handle->fd(), marker);
    if (removal == FolderRemoval::elsewhere) {
      if (const auto renamed = name_in(parent->fd(), identity)) {
        removal = remove_open_folder(parent->fd(), *renamed, handle->fd(), marker);
      }
    }
    if (removal != FolderRemoval::failed) temps.drop(listed_path());
  }
};

namespace {

// Every private folder alive, for the orderly exit.
struct LiveFolders {
  std::mutex mutex;
  std::vector<std::weak_ptr<TempFolder::State>> folders;
};

LiveFolders& live_folders() {
  static LiveFolders live;
  return live;
}

std::shared_ptr<TempFolder::State> live_private_folder(FileIdentity identity) {
  auto& live = live_folders();
  std::lock_guard lock(live.mutex);
  for (const auto& folder : live.folders) {
    auto state = folder.lock();
    if (state && state->handle && state->identity == identity) return state;
  }
  return nullptr;
}

bool is_live_private_folder(FileIdentity identity) { return live_private_folder(identity) != nullptr; }

std::shared_ptr<TempFolder::State> live_private_folder(const FolderHandle& folder) {
  struct stat st {};
  if (!folder.is_private() || ::fstat(folder.fd(), &st) != 0) return nullptr;
  return live_private_folder(identity_of(st));
}

}  // namespace

Result<TempFolder, FileError> TempFolder::create(std::shared_ptr<const FolderHandle> parent, std::string_view stem,
                                                 TempList temps) {
  TempFolder made;
  made.state_ = std::make_shared<State>();
  State& state = *made.state_;
  state.parent = std::move(parent);
  const int parent_fd = state.parent->fd();
  for (int attempt = 0;; ++attempt) {
    std::string name = hidden_temp_name(stem, random_suffix());
    if (::mkdirat(parent_fd, name.c_str(), 0700) == 0) {
      state.name = std::move(name);
      if (folder_made_seam()) folder_made_seam()(parent_fd, state.name);
      break;
    }
    if (const int error = errno; error != EEXIST || attempt > 100) {
      made.state_.reset();
      return Err{failure("no se pudo crear la carpeta temporal", error)};
    }
  }
  platform::UniqueFd fd(::openat(parent_fd, state.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // Another user could swap a folder of theirs in before it is opened: only
  // ours counts, and only while nobody else can write into it, unless the
  // drive offers no privacy at all. Where the mount gives every folder our
  // owner, only emptiness tells: the folder just made holds nothing, and
  // what anyone puts in it later he could put in ours as well.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      !folder_entry_names(fd.get()).empty()) {
    // Not the folder made: whatever the name holds now stays as it is.
    made.state_.reset();
    return err(std::string("la carpeta temporal no es propia"));
  }
  // The folder made, refused after all: it goes, while its name still holds it.
  const auto abandon = [&](FileError error) -> Result<TempFolder, FileError> {
    remove_open_folder(parent_fd, state.name, fd.get());
    made.state_.reset();
    return Err{std::move(error)};
  };
  state.identity = identity_of(st);
  if (!make_owner_only(fd.get(), st)) return abandon(std::string("la carpeta temporal no es propia"));
  state.keeps_privacy = platform::users_alone(fd.get());
  // Inside a private folder nothing is listed on its own: that folder is,
  // with this one as made in it.
  if (const auto outer = live_private_folder(*state.parent)) {
    state.listed_in = outer->listed_in ? outer->listed_in : outer;
    state.inside = outer->inside / state.name;
    outer->note_made(state.name, stamp_of(st));
  } else if (!state.parent->is_private()) {
    // The marker tells this folder apart from any other at that name later,
    // even after an inode number was reused or a drive was mounted again.
    state.marker = random_marker();
    const platform::UniqueFd made_marker(
        ::openat(fd.get(), state.marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made_marker) return abandon(failure("no se pudo crear la carpeta temporal", errno));
    state.temps = std::move(temps);
  }
  state.temps.add(state.listed_path(), state.identity, state.marker);
  const auto through_handle = descriptor_path(fd.get());
  state.handle = std::make_shared<const FolderHandle>(
      platform::OpenedFolder{std::move(fd), through_handle ? *through_handle : state.listed_path()}, true);
  {
    auto& live = live_folders();
    std::lock_guard lock(live.mutex);
    std::erase_if(live.folders, [](const auto& folder) { return folder.expired(); });
    live.folders.push_back(made.state_);
  }
  return made;
}

TempFolder::TempFolder(TempFolder&& other) noexcept : state_(std::move(other.state_)) {}

TempFolder::~TempFolder() {
  if (state_) state_->remove();
}

const std::shared_ptr<const FolderHandle>& TempFolder::handle() const { return state_->handle; }
const std::shared_ptr<const FolderHandle>& TempFolder::parent() const { return state_->parent; }
fs::path TempFolder::listed_path() const { return state_->listed_path(); }
bool TempFolder::keeps_privacy() const { return state_->keeps_privacy; }

void TempFolder::note_made(const fs::path& relative, const FileStamp& made) const { state_->note_made(relative, made); }

void note_made_in(const FolderHandle& folder, const std::string& name, const FileStamp& made) {
  if (const auto state = live_private_folder(folder)) state->note_made(name, made);
}

void note_made_at(const fs::path& path, int fd) {
  struct stat folder {}, made {};
  if (::stat(path.parent_path().c_str(), &folder) != 0 || ::fstat(fd, &made) != 0) return;
  if (const auto state = live_private_folder(identity_of(folder))) {
    state->note_made(path.filename(), stamp_of(made));
  }
}

void remove_temp_folders_now() {
  std::vector<std::shared_ptr<TempFolder::State>> alive;
  {
    auto& live = live_folders();
    std::lock_guard lock(live.mutex);
    for (const auto& folder : live.folders) {
      if (auto state = folder.lock()) alive.push_back(std::move(state));
    }
  }
  // Inner folders first: they lie in the outer ones.
  for (auto it = alive.rbegin(); it != alive.rend(); ++it) (*it)->remove();
}

void set_folder_made_seam(std::function<void(int parent_fd, const std::string& name)> on_made) {
  folder_made_seam() = std::move(on_made);
}

std::vector<std::string> folder_entry_names(int folder_fd) {
  std::vector<std::string> names;
  // The folder opened anew to list it: a copy of the descriptor would share
  // its listing, which a FUSE drive (ntfs-3g) may keep from when the folder
  // was first opened, before anything was made in it.
  const int listing_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return names;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

namespace {

// `ours` for the entries of the folder `name` inside the one `ours` judges.
OwnEntries inside_of(const OwnEntries& ours, const std::string& name) {
  if (!ours) return {};
  return [ours, name](const fs::path& relative, const struct stat& status) { return ours(fs::path(name) / relative, status); };
}

}  // namespace

void remove_folder_contents(int folder_fd, const std::string& keep, const OwnEntries& ours) {
  for (const auto& name : folder_entry_names(folder_fd)) {
    if (name == keep) continue;
    struct stat st {};
    if (ours && (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !ours(name, st))) continue;
    if (::unlinkat(folder_fd, name.c_str(), 0) == 0 || errno != EISDIR) continue;
    platform::UniqueFd inner(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Only the very folder judged: its name may lead elsewhere by now.
    struct stat opened {};
    if (!inner || (ours && (::fstat(inner.get(), &opened) != 0 || !same_file(opened, st)))) continue;
    remove_open_folder(folder_fd, name, inner.get(), {}, inside_of(ours, name));
  }
}

FolderRemoval remove_open_folder(int parent_fd, const std::string& name, int folder_fd, const std::string& marker,
                                 const OwnEntries& ours) {
  remove_folder_contents(folder_fd, marker, ours);
  struct stat by_handle {}, by_name {};
  if (::fstat(folder_fd, &by_handle) != 0) return FolderRemoval::failed;
  if (::fstatat(parent_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? FolderRemoval::elsewhere : FolderRemoval::failed;
  }
  if (!same_file(by_handle, by_name)) return FolderRemoval::elsewhere;
  bool marker_taken = false;
  if (!marker.empty()) {
    const auto left = folder_entry_names(folder_fd);
    if (left.size() > 1 || (left.size() == 1 && left.front() != marker)) return FolderRemoval::failed;
    marker_taken = !left.empty() && ::unlinkat(folder_fd, marker.c_str(), 0) == 0;
  }
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0) return FolderRemoval::removed;
  // Still listed: without its marker it could never be told for ours again.
  if (marker_taken) {
    const platform::UniqueFd restored(
        ::openat(folder_fd, marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  return FolderRemoval::failed;
}

bool holds_marker(int folder_fd, const std::string& marker) {
  struct stat st {};
  return marker.starts_with(kFolderMarkerPrefix) &&
         ::fstatat(folder_fd, marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid();
}

bool holds_folder_marker(int folder_fd) {
  const auto names = folder_entry_names(folder_fd);
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return holds_marker(folder_fd, name); });
}

}  // namespace brova::files
