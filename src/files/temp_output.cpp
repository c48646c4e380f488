#include "files/temp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/file_identity.h"
#include "files/free_path.h"
#include "files/read_open.h"
#include "files/whole_file.h"
#include "platform/read_at.h"

namespace brova::files {
namespace fs = std::filesystem;

namespace {

// Something other than our file stood at its name when it was to move.
constexpr const char* kSwapped = "el archivo temporal fue sustituido";

PlacementSeam& seam() {
  static PlacementSeam the_seam;
  return the_seam;
}

void step(std::string_view name) {
  if (seam().on_step) seam().on_step(name);
}

// Neither a no-replace rename nor a hard link works on this file system.
constexpr int kNoAtomicPlace = -1;

// Puts `from` (in the open folder `from_folder`) at `to` in `to_folder`
// unless something is there: 0, EEXIST, another errno, or kNoAtomicPlace.
int place_if_free(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  if (!seam().atomic_moves) return kNoAtomicPlace;
  if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int rename_error = errno;
  if (rename_error != EINVAL && rename_error != ENOSYS && rename_error != EOPNOTSUPP) return rename_error;
  // Older kernels and some file systems: a hard link also refuses an existing target.
  if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) == 0) {
    ::unlinkat(from_folder, from.c_str(), 0);
    return 0;
  }
  const int link_error = errno;
  // FAT and exFAT (through FUSE too) have no hard links: EPERM, or EXDEV.
  if (link_error == EPERM || link_error == EOPNOTSUPP || link_error == ENOSYS || link_error == EXDEV) {
    return kNoAtomicPlace;
  }
  return link_error;
}

struct Placed {
  int error = 0;  // 0 when placed
  std::string name;
};

// "clip.mp4", "clip (2).mp4", ...
std::string numbered_name(const std::string& wanted, unsigned long long n) {
  return n == 1 ? wanted : numbered_path(fs::path(wanted), n).filename().string();
}

bool taken_at(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Without any no-replace move (FAT, exFAT, some network file systems): a
// rename onto a name just seen free. The name holds nothing or the whole
// file at every moment; only a writer taking that very name in the same
// instant could be replaced, which no primitive here can rule out.
Placed rename_at_free_name(int from_folder, const std::string& from, int target, const std::string& wanted,
                           unsigned long long n) {
  std::string candidate = numbered_name(wanted, n);
  while (taken_at(target, candidate)) candidate = numbered_name(wanted, ++n);
  if (::renameat(from_folder, from.c_str(), target, candidate.c_str()) != 0) return {errno, {}};
  return {0, candidate};
}

Placed place_at_free_name(int from_folder, const std::string& from, int target, const std::string& wanted) {
  for (unsigned long long n = 1;; ++n) {
    std::string candidate = numbered_name(wanted, n);
    const int error = place_if_free(from_folder, from, target, candidate);
    if (error == kNoAtomicPlace) return rename_at_free_name(from_folder, from, target, wanted, n);
    if (error == 0) return {0, candidate};
    if (error != EEXIST) return {error, {}};
    // another writer took it first
  }
}

// Gives the open file `mode`. Where the drive's modes come from its mount
// (FAT through FUSE answers ENOSYS, others EPERM even to the owner), the
// file keeps the mount's: every file on that drive has them.
int set_mode(int fd, mode_t mode) {
  if (::fchmod(fd, mode & 0777) == 0) return 0;
  const int error = errno;
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  if (ours && (error == ENOSYS || error == EPERM || error == EOPNOTSUPP)) return 0;
  return error;
}

// "/v/clip/" names the same thing as "/v/clip".
fs::path without_trailing_separator(const fs::path& path) {
  return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
}

// "clip.brova-tmp.mp4" -> "clip" (the private folder's stem).
std::string folder_stem(const std::string& name) {
  const auto marker = name.find(kTempMarker);
  return marker == std::string::npos ? name : name.substr(0, marker);
}

// Read without setting it: umask() would change it for every thread at once.
mode_t current_umask() {
  const auto status = read_whole_file("/proc/self/status");
  const auto at = status.bytes.find("\nUmask:");
  if (at == std::string::npos) return 022;
  return static_cast<mode_t>(std::strtoul(status.bytes.c_str() + at + 7, nullptr, 8) & 0777);
}

// Copies everything in the open file `from` into the empty open file `to`,
// through the descriptors alone; 0 or the errno that stopped it.
int copy_contents(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t got = platform::read_at(from, buffer.data(), buffer.size(), at);
    if (got < 0) return errno;
    // Whole on the drive before it is named: the user may take it away
    // once the export says it is done.
    if (got == 0) return ::fsync(to) == 0 ? 0 : errno;
    if (const int error = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))); error != 0) {
      return error;
    }
    at += got;
  }
}

// Whether the open files `a` and `b` hold the same bytes, read through the
// descriptors alone.
bool same_contents(int a, int b) {
  std::vector<char> left(1 << 20), right(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t got = platform::read_at(a, left.data(), left.size(), at);
    if (got < 0 || !platform::read_all_at(b, right.data(), static_cast<std::size_t>(got), at)) return false;
    if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got)) != 0) return false;
    if (got == 0) {
      struct stat sa {}, sb {};
      return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_size == sb.st_size;
    }
    at += got;
  }
}

// Lists the file `fd`, just made or placed as `name` in `folder`, for the
// start-up clean-up where `folder` is one of the program's private folders.
void note_made_here(const FolderHandle& folder, const std::string& name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) note_made_in(folder, name, stamp_of(st));
}

}  // namespace

Result<TempOutput, FileError> TempOutput::create(std::shared_ptr<const FolderHandle> parent, const std::string& name,
                                                 TempList temps) {
  auto folder = TempFolder::create(std::move(parent), folder_stem(name), std::move(temps));
  if (!folder) return Err{folder.error()};
  platform::UniqueFd file(::openat(folder->handle()->fd(), name.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return Err{failure("no se pudo crear el archivo temporal", errno)};
  note_made_here(*folder->handle(), name, file.get());
  return TempOutput(std::move(*folder), name, std::move(file));
}

Result<TempOutput, FileError> TempOutput::create(const fs::path& temp, TempList temps) {
  auto parent = FolderHandle::open(temp.parent_path());
  if (!parent) return Err{parent.error()};
  return create(std::move(*parent), temp.filename().string(), std::move(temps));
}

Result<TempOutput, FileError> TempOutput::adopt(TempFolder folder, const std::string& name) {
  platform::UniqueFd file(
      ::openat(folder.handle()->fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return Err{failure("no se pudo abrir el archivo", errno)};
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Err{failure("no se pudo abrir el archivo", errno)};
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return err(std::string("el archivo no es propio"));
  return TempOutput(std::move(folder), name, std::move(file));
}

Result<TempOutput, FileError> TempOutput::copy_of(const TempOutput& file, std::shared_ptr<const FolderHandle> parent,
                                                  TempList temps) {
  auto copy = create(std::move(parent), file.name_, std::move(temps));
  if (!copy) return copy;
  if (const int error = copy_contents(file.fd(), copy->fd()); error != 0) {
    return Err{failure("no se pudo copiar el archivo", error)};
  }
  step("copied");
  // Any user may write into a file on a drive without privacy: the copy
  // must still read back as the result when it is placed.
  copy->copied_from_ = platform::UniqueFd(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0));
  if (!copy->copied_from_) return Err{failure("no se pudo copiar el archivo", errno)};
  return copy;
}

bool TempOutput::unchanged_since_copied() const {
  if (!copied_from_) return true;
  // Read through a new opening of the very file: through the descriptor
  // that wrote it, a FUSE drive (fusefat) may still show a stale cached
  // last page; a new opening drops the kernel's cache of the file.
  const auto fresh = open_looked_up(file_fd_.get());
  return fresh && same_contents(copied_from_.get(), fresh->get());
}

bool TempOutput::named_in_folder() const { return named_at(folder_.handle()->fd(), name_); }

bool TempOutput::named_at(int folder, const std::string& name) const {
  struct stat held {}, named {};
  return ::fstat(file_fd_.get(), &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         identity_of(held) == identity_of(named);
}

std::optional<FileError> TempOutput::refused_move(mode_t mode) const {
  if (!file_fd_) return FileError{"no hay archivo temporal"};
  if (const int error = set_mode(file_fd_.get(), mode); error != 0) return failure("no se pudo cambiar el modo", error);
  step("placing");
  if (!named_in_folder()) return FileError{kSwapped};
  if (!unchanged_since_copied()) return FileError{"la copia fue cambiada por otro"};
  step("moving");
  return std::nullopt;
}

// Where the drive gives no privacy another user can still take the name
// between the checks and the move: a name gone from our own folder is his
// doing, not the drive's.
FileError TempOutput::move_failure(const char* what, int error) const {
  if (error == ENOENT && !named_in_folder()) return FileError{kSwapped};
  return failure(what, error);
}

Result<HeldFile, FileError> TempOutput::moved_to(std::shared_ptr<const FolderHandle> target, std::string name) {
  // A rename moves whatever stood at our name at that instant.
  if (!named_at(target->fd(), name)) return Err{FileError{kSwapped}};
  note_made_here(*target, name, file_fd_.get());
  step("placed");
  return HeldFile(std::move(target), std::move(name), std::move(file_fd_), spent_folder());
}

std::unique_ptr<TempFolder> TempOutput::spent_folder() { return std::make_unique<TempFolder>(std::move(folder_)); }

bool TempOutput::written() const { return size() > 0; }

std::uint64_t TempOutput::size() const {
  struct stat st {};
  return file_fd_ && ::fstat(file_fd_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The one way a file of ours goes into place: the open file, named in our
// private folder (where nobody else can swap it), gets its mode and is
// renamed in one step onto its name in the target folder. Until that rename
// succeeds the file stays in the private folder, whole.
Result<HeldFile, FileError> TempOutput::place(std::shared_ptr<const FolderHandle> target,
                                              const std::string& wanted_name, mode_t mode) {
  if (auto refused = refused_move(mode)) return Err{*refused};
  Placed placed = place_at_free_name(folder_.handle()->fd(), name_, target->fd(), wanted_name);
  if (placed.error != 0) return Err{move_failure("no se pudo mover el archivo", placed.error)};
  return moved_to(std::move(target), std::move(placed.name));
}

Result<HeldFile, FileError> TempOutput::place(const fs::path& wanted, mode_t mode) {
  const fs::path target = without_trailing_separator(wanted);
  return place(folder_.parent(), target.filename().string(), mode);
}

Result<HeldFile, FileError> TempOutput::replace(const std::string& name, mode_t mode) {
  if (auto refused = refused_move(mode)) return Err{*refused};
  auto target = folder_.parent();
  if (::renameat(folder_.handle()->fd(), name_.c_str(), target->fd(), name.c_str()) != 0) {
    return Err{move_failure("no se pudo reemplazar el archivo", errno)};
  }
  return moved_to(std::move(target), name);
}

mode_t output_mode(const std::vector<fs::path>& inputs) {
  mode_t mode = 0666 & ~current_umask();
  for (const auto& input : inputs) {
    struct stat st {};
    if (::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode &= st.st_mode & 0777;
  }
  return mode;
}

void set_placement_seam(PlacementSeam new_seam) { seam() = std::move(new_seam); }

}  // namespace brova::files
