#include "files/temp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <optional>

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
int place_if_free(const FileAt& from, const fs::path& to) {
  if (!seam().atomic_moves) return kNoAtomicPlace;
  if (::renameat2(from.folder, from.name.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int rename_error = errno;
  if (rename_error != EINVAL && rename_error != ENOSYS && rename_error != EOPNOTSUPP) return rename_error;
  // Older kernels and some file systems: a hard link also refuses an existing target.
  if (::linkat(from.folder, from.name.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
    ::unlinkat(from.folder, from.name.c_str(), 0);
    return 0;
  }
  const int link_error = errno;
  if (link_error == EPERM || link_error == EOPNOTSUPP || link_error == ENOSYS) return kNoAtomicPlace;
  return link_error;
}

struct Placed {
  int error = 0;  // 0 when placed
  fs::path path;
};

// Without any no-replace move (some network and user-space file systems):
// a rename onto a name just seen free. The name holds nothing or the whole
// file at every moment; only a writer taking that very name in the same
// instant could be replaced, which no primitive here can rule out.
Placed rename_at_free_name(const FileAt& from, const fs::path& wanted, unsigned long long n) {
  const fs::path candidate = free_path_from(wanted, n);
  if (::renameat(from.folder, from.name.c_str(), AT_FDCWD, candidate.c_str()) != 0) return {errno, {}};
  return {0, candidate};
}

Placed place_at_free_name(const FileAt& from, const fs::path& wanted) {
  unsigned long long n = 1;
  for (;;) {
    fs::path candidate = free_path_from(wanted, n);
    const int error = place_if_free(from, candidate);
    if (error == kNoAtomicPlace) return rename_at_free_name(from, wanted, n);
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

// Copies `from` into a private temporary beside `wanted` (kept in `temps`
// while it exists) and places that: the final name never holds a partial
// copy, and nobody else can swap the copy before it is placed.
Result<fs::path> move_across_file_systems(const FileAt& from, const fs::path& wanted, const TempList& temps) {
  platform::UniqueFd in(::openat(from.folder, from.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.ok()) return err(failure("no se pudo leer el archivo", errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return err(failure("no se pudo leer el archivo", errno));
  auto copy = TempOutput::create(wanted.parent_path() / (std::string(kTempMarker) + ".move"), temps);
  if (!copy) return err(copy.error());
  if (const int error = copy_contents(in.get(), copy->fd()); error != 0) {
    return err(failure("no se pudo copiar el archivo", error));
  }
  step("copied");
  auto placed = copy->place(wanted, st.st_mode);
  if (!placed) return placed;
  ::unlinkat(from.folder, from.name.c_str(), 0);
  return placed;
}

Result<fs::path> move_from(const FileAt& from, const fs::path& wanted, const TempList& temps) {
  // "/v/clip/" names the same thing as "/v/clip".
  const fs::path target = wanted.has_filename() || !wanted.has_parent_path() ? wanted : wanted.parent_path();
  const Placed placed = place_at_free_name(from, target);
  if (placed.error == 0) {
    step("placed");
    return placed.path;
  }
  if (placed.error == EXDEV) return move_across_file_systems(from, target, temps);
  return err(failure("no se pudo mover el archivo", placed.error));
}




// "/v/clip.brova-tmp.mp4" -> "/v/clip.brova-tmp.XXXXXX".
std::string folder_pattern(const fs::path& temp) {
  std::string name = temp.filename().string();
  const auto marker = name.find(kTempMarker);
  name = marker == std::string::npos ? name + std::string(kTempMarker) : name.substr(0, marker + kTempMarker.size());
  return (temp.parent_path() / (name + ".XXXXXX")).string();
}

// The folder as reached through its descriptor, when /proc shows it to be
// that very folder.
std::optional<fs::path> handle_path(int folder_fd) {
  const fs::path path = fs::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(folder_fd);
  struct stat by_handle {}, by_path {};
  if (::fstat(folder_fd, &by_handle) != 0 || ::stat(path.c_str(), &by_path) != 0) return std::nullopt;
  if (by_handle.st_dev != by_path.st_dev || by_handle.st_ino != by_path.st_ino) return std::nullopt;
  return path;
}

// Read without setting it: umask() would change it for every thread at once.
mode_t current_umask() {
  const auto status = read_whole_file("/proc/self/status");
  const auto at = status.bytes.find("\nUmask:");
  if (at == std::string::npos) return 022;
  return static_cast<mode_t>(std::strtoul(status.bytes.c_str() + at + 7, nullptr, 8) & 0777);
}

}  // namespace

Result<TempOutput> TempOutput::create(const fs::path& temp, TempList temps) {
  TempOutput out;
  out.temps_ = std::move(temps);
  std::string pattern = folder_pattern(temp);
  if (!::mkdtemp(pattern.data())) return err(failure("no se pudo crear la carpeta temporal", errno));
  out.folder_ = pattern;
  out.temps_.add(out.folder_);
  out.folder_fd_.reset(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // Another user could swap a folder of theirs in before it is opened: only ours counts.
  if (!out.folder_fd_ || ::fstat(out.folder_fd_.get(), &st) != 0 || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0) {
    return err(std::string("la carpeta temporal no es propia"));
  }
  out.name_ = temp.filename().string();
  out.file_fd_.reset(::openat(out.folder_fd_.get(), out.name_.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.file_fd_) return err(failure("no se pudo crear el archivo temporal", errno));
  out.temps_.add(out.path());
  const auto through_handle = handle_path(out.folder_fd_.get());
  out.tool_path_ = through_handle ? *through_handle / out.name_ : out.path();
  return out;
}

TempOutput::TempOutput(TempOutput&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      folder_fd_(std::move(other.folder_fd_)),
      file_fd_(std::move(other.file_fd_)),
      tool_path_(std::move(other.tool_path_)),
      temps_(std::move(other.temps_)) {
  other.folder_.clear();
  other.name_.clear();
}

TempOutput::~TempOutput() { remove_all(); }

void TempOutput::remove_all() {
  if (!name_.empty() && folder_fd_) {
    ::unlinkat(folder_fd_.get(), name_.c_str(), 0);
    temps_.drop(path());
  }
  name_.clear();
  file_fd_.reset();
  if (!folder_.empty()) {
    // Only our folder goes, and only empty: another user may have renamed it
    // and put something else under its name.
    struct stat by_handle {}, by_name {};
    if (folder_fd_ && ::fstat(folder_fd_.get(), &by_handle) == 0 && ::lstat(folder_.c_str(), &by_name) == 0 &&
        by_handle.st_dev == by_name.st_dev && by_handle.st_ino == by_name.st_ino && ::rmdir(folder_.c_str()) == 0) {
      temps_.drop(folder_);
    }
    folder_.clear();
  }
  folder_fd_.reset();
}

bool TempOutput::written() const {
  struct stat st {};
  return file_fd_ && ::fstat(file_fd_.get(), &st) == 0 && st.st_size > 0;
}

Result<fs::path> TempOutput::place(const fs::path& wanted, mode_t mode) {
  if (name_.empty() || !folder_fd_) return err(std::string("no hay archivo temporal"));
  if (file_fd_ && ::fchmod(file_fd_.get(), mode & 0777) != 0) return err(failure("no se pudo cambiar el modo", errno));
  auto placed = move_to_free_name_at(folder_fd_.get(), name_, wanted, temps_);
  if (!placed) return placed;
  temps_.drop(path());
  name_.clear();
  remove_all();
  return placed;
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
  return move_from(FileAt{AT_FDCWD, from.string()}, wanted, temps);
}

Result<fs::path> move_to_free_name_at(int from_folder, const std::string& from_name, const fs::path& wanted,
                                      const TempList& temps) {
  return move_from(FileAt{from_folder, from_name}, wanted, temps);
}

void set_placement_seam(PlacementSeam new_seam) { seam() = std::move(new_seam); }

}  // namespace brova::files
