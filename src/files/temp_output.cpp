#include "files/temp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/free_path.h"
#include "files/whole_file.h"

namespace brova::files {
namespace fs = std::filesystem;

namespace {

std::string failure(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

PlacementSeam& seam() {
  static PlacementSeam the_seam;
  return the_seam;
}

void step(std::string_view name) {
  if (seam().on_step) seam().on_step(name);
}

// A file named inside a folder: an open folder, or AT_FDCWD with a path.
struct FileAt {
  int folder = AT_FDCWD;
  std::string name;
};

// Neither a no-replace rename nor a hard link works on this file system.
constexpr int kNoAtomicPlace = -1;

// Puts `from` at `to` unless something is there: 0, EEXIST, or another
// errno (EXDEV across file systems), or kNoAtomicPlace.
int place_if_free(const FileAt& from, const FileAt& to) {
  if (!seam().atomic_moves) return kNoAtomicPlace;
  if (::renameat2(from.folder, from.name.c_str(), to.folder, to.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int rename_error = errno;
  if (rename_error != EINVAL && rename_error != ENOSYS && rename_error != EOPNOTSUPP) return rename_error;
  // Older kernels and some file systems: a hard link also refuses an existing target.
  if (::linkat(from.folder, from.name.c_str(), to.folder, to.name.c_str(), 0) == 0) {
    ::unlinkat(from.folder, from.name.c_str(), 0);
    return 0;
  }
  const int link_error = errno;
  if (link_error == EPERM || link_error == EOPNOTSUPP || link_error == ENOSYS) return kNoAtomicPlace;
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

// Without any no-replace move (some network and user-space file systems):
// a rename onto a name just seen free. The name holds nothing or the whole
// file at every moment; only a writer taking that very name in the same
// instant could be replaced, which no primitive here can rule out.
Placed rename_at_free_name(const FileAt& from, int target, const std::string& wanted, unsigned long long n) {
  std::string candidate = numbered_name(wanted, n);
  while (taken_at(target, candidate)) candidate = numbered_name(wanted, ++n);
  if (::renameat(from.folder, from.name.c_str(), target, candidate.c_str()) != 0) return {errno, {}};
  return {0, candidate};
}

Placed place_at_free_name(const FileAt& from, int target, const std::string& wanted) {
  unsigned long long n = 1;
  for (;;) {
    std::string candidate = numbered_name(wanted, n);
    const int error = place_if_free(from, FileAt{target, candidate});
    if (error == kNoAtomicPlace) return rename_at_free_name(from, target, wanted, n);
    if (error == 0) return {0, candidate};
    if (error != EEXIST) return {error, {}};
    ++n;  // another writer took it first
  }
}

// 0 or the errno of the failed read, write or sync.
int copy_contents(int in, int out) {
  std::vector<char> buffer(1 << 18);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    if (const int error = write_all(out, {buffer.data(), static_cast<std::size_t>(got)}); error != 0) return error;
    step("copying");
  }
  return ::fsync(out) == 0 ? 0 : errno;
}

// Copies `from` into a private temporary in `target` (kept in `temps`
// while it exists) and places that: the final name never holds a partial
// copy, and nobody else can swap the copy before it is placed.
Result<fs::path> move_across_file_systems(const FileAt& from, const FolderHandle& target, const std::string& wanted,
                                          const TempList& temps) {
  platform::UniqueFd in(::openat(from.folder, from.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.ok()) return err(failure("no se pudo leer el archivo", errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return err(failure("no se pudo leer el archivo", errno));
  // The copy's folder is made in the target folder itself, never by its name.
  platform::UniqueFd again(::fcntl(target.fd(), F_DUPFD_CLOEXEC, 0));
  if (!again) return err(failure("no se pudo abrir la carpeta", errno));
  auto target_again = std::make_shared<const FolderHandle>(std::move(again), target.path(), target.is_private());
  auto copy = TempOutput::create(target_again, std::string(kTempMarker) + ".move", temps);
  if (!copy) return err(copy.error());
  if (const int error = copy_contents(in.get(), copy->fd()); error != 0) {
    return err(failure("no se pudo copiar el archivo", error));
  }
  step("copied");
  auto placed = copy->place(target_again, wanted, st.st_mode);
  if (!placed) return err(placed.error());
  ::unlinkat(from.folder, from.name.c_str(), 0);
  return placed->shown_path();
}

Result<fs::path> move_from(const FileAt& from, const FolderHandle& target, const std::string& wanted,
                           const TempList& temps) {
  const Placed placed = place_at_free_name(from, target.fd(), wanted);
  if (placed.error == 0) {
    step("placed");
    return target.path() / placed.name;
  }
  if (placed.error == EXDEV) return move_across_file_systems(from, target, wanted, temps);
  return err(failure("no se pudo mover el archivo", placed.error));
}

// The one way a file of ours goes into place: the open file `file`, named
// `name` in our private folder `from` (where nobody else can swap it), gets
// `mode` and is renamed in one step onto a name in `target`: the first free
// one from `wanted` (never replacing anything), or `wanted` itself,
// replacing what is there. Result: the placed file, still held open.
enum class Placement { free_name, replace };
Result<HeldFile> place_from_private(int from, const std::string& name, platform::UniqueFd file,
                                    std::shared_ptr<const FolderHandle> target, const std::string& wanted,
                                    mode_t mode, Placement how) {
  if (::fchmod(file.get(), mode & 0777) != 0) return err(failure("no se pudo cambiar el modo", errno));
  Placed placed{0, wanted};
  if (how == Placement::free_name) {
    placed = place_at_free_name(FileAt{from, name}, target->fd(), wanted);
  } else if (::renameat(from, name.c_str(), target->fd(), wanted.c_str()) != 0) {
    placed.error = errno;
  }
  if (placed.error != 0) return err(failure("no se pudo mover el archivo", placed.error));
  step("placed");
  return HeldFile(std::move(target), std::move(placed.name), std::move(file));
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

}  // namespace

Result<TempOutput> TempOutput::create(std::shared_ptr<const FolderHandle> parent, const std::string& name,
                                      TempList temps) {
  auto folder = TempFolder::create(std::move(parent), folder_stem(name), std::move(temps));
  if (!folder) return err(folder.error());
  platform::UniqueFd file(::openat(folder->handle()->fd(), name.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return err(failure("no se pudo crear el archivo temporal", errno));
  return TempOutput(std::move(*folder), name, std::move(file));
}

Result<TempOutput> TempOutput::create(const fs::path& temp, TempList temps) {
  auto parent = FolderHandle::open(temp.parent_path());
  if (!parent) return err(parent.error());
  return create(std::move(*parent), temp.filename().string(), std::move(temps));
}

bool TempOutput::written() const {
  struct stat st {};
  return file_fd_ && ::fstat(file_fd_.get(), &st) == 0 && st.st_size > 0;
}

Result<TempOutput> TempOutput::holding(const HeldFile& file, TempList temps) {
  auto folder = TempFolder::create(file.folder(), folder_stem(file.name()), std::move(temps));
  if (!folder) return err(folder.error());
  // Linked through the descriptor: whatever now stands at the file's name,
  // the second name is of this very file.
  const int private_fd = folder->handle()->fd();
  const std::string through = "/proc/self/fd/" + std::to_string(file.fd());
  const bool linked = seam().atomic_moves &&
                      ::linkat(AT_FDCWD, through.c_str(), private_fd, file.name().c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (!linked) {
    // Without hard links (FAT, some network file systems): the name is
    // moved in, and moved back out unless it brought the very file held.
    if (::renameat(file.folder()->fd(), file.name().c_str(), private_fd, file.name().c_str()) != 0) {
      return err(failure("no se pudo mover el archivo", errno));
    }
    struct stat held {}, moved {};
    const bool ours = ::fstat(file.fd(), &held) == 0 &&
                      ::fstatat(private_fd, file.name().c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                      held.st_dev == moved.st_dev && held.st_ino == moved.st_ino;
    if (!ours) {
      ::renameat(private_fd, file.name().c_str(), file.folder()->fd(), file.name().c_str());
      return err(std::string("el archivo ya no es el hecho"));
    }
  }
  platform::UniqueFd again(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0));
  if (!again) return err(failure("no se pudo abrir el archivo", errno));
  return TempOutput(std::move(*folder), file.name(), std::move(again));
}

Result<HeldFile> TempOutput::place(std::shared_ptr<const FolderHandle> target, const std::string& wanted_name,
                                   mode_t mode) {
  if (!file_fd_) return err(std::string("no hay archivo temporal"));
  return place_from_private(folder_.handle()->fd(), name_, std::move(file_fd_), std::move(target), wanted_name,
                            mode, Placement::free_name);
}

Result<HeldFile> TempOutput::place(const fs::path& wanted, mode_t mode) {
  const fs::path target = without_trailing_separator(wanted);
  return place(folder_.parent(), target.filename().string(), mode);
}

Result<HeldFile> TempOutput::replace(const std::string& name, mode_t mode) {
  if (!file_fd_) return err(std::string("no hay archivo temporal"));
  return place_from_private(folder_.handle()->fd(), name_, std::move(file_fd_), folder_.parent(), name, mode,
                            Placement::replace);
}

mode_t output_mode(const std::vector<fs::path>& inputs) {
  mode_t mode = 0666 & ~current_umask();
  for (const auto& input : inputs) {
    struct stat st {};
    if (::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode &= st.st_mode & 0777;
  }
  return mode;
}

Result<fs::path> move_to_free_name(const fs::path& from, const fs::path& wanted, const TempList& temps) {
  const fs::path target = without_trailing_separator(wanted);
  auto folder = FolderHandle::open(target.parent_path());
  if (!folder) return err(folder.error());
  return move_from(FileAt{AT_FDCWD, from.string()}, **folder, target.filename().string(), temps);
}

Result<HeldFile> place_file(const FolderHandle& from, const std::string& name,
                            std::shared_ptr<const FolderHandle> target, const std::string& wanted_name, mode_t mode) {
  // Only a regular file of ours is placed; its mode goes on the open file.
  platform::UniqueFd file(::openat(from.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0) return err(failure("no se pudo abrir el archivo", errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return err(std::string("el archivo no es propio"));
  return place_from_private(from.fd(), name, std::move(file), std::move(target), wanted_name, mode,
                            Placement::free_name);
}

void set_placement_seam(PlacementSeam new_seam) { seam() = std::move(new_seam); }

}  // namespace brova::files
