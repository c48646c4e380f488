#include "files/free_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/path_rules.h"
#include "files/temp_output.h"
#include "files/utf8.h"
#include "files/whole_file.h"
#include "platform/unique_fd.h"

namespace brova::files {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMarker = ".brova-tmp";

// "/v/clip/" names the same thing as "/v/clip".
fs::path without_trailing_separator(const fs::path& path) {
  return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
}

bool taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string failure(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// The first free name at or after number `n` (1 is the wanted name itself).
fs::path free_from(const fs::path& wanted, unsigned long long& n) {
  for (;; ++n) {
    fs::path candidate = n == 1 ? wanted : numbered_path(wanted, n);
    if (!taken(candidate)) return candidate;
  }
}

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
  const fs::path candidate = free_from(wanted, n);
  if (::renameat(from.folder, from.name.c_str(), AT_FDCWD, candidate.c_str()) != 0) return {errno, {}};
  return {0, candidate};
}

Placed place_at_free_name(const FileAt& from, const fs::path& wanted) {
  unsigned long long n = 1;
  for (;;) {
    fs::path candidate = free_from(wanted, n);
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
  const fs::path target = without_trailing_separator(wanted);
  const Placed placed = place_at_free_name(from, target);
  if (placed.error == 0) {
    step("placed");
    return placed.path;
  }
  if (placed.error == EXDEV) return move_across_file_systems(from, target, temps);
  return err(failure("no se pudo mover el archivo", placed.error));
}

}  // namespace

bool is_own_temp(const fs::path& path) {
  if (!path.has_filename()) return false;
  const std::string name = path.filename().string();
  if (!is_valid_utf8(name)) return false;
  if (!path.is_absolute()) return false;
  const std::string dotted = std::string(kTempMarker) + ".";
  if (name.find(dotted) != std::string::npos) return true;
  return name.size() >= kTempMarker.size() && name.ends_with(kTempMarker);
}

fs::path numbered_path(const fs::path& path, unsigned long long n) {
  const fs::path base = without_trailing_separator(path);
  const std::string file_name = base.filename().string();
  const NameParts parts = split_file_name(file_name);
  std::string name = std::string(parts.stem) + " (" + std::to_string(n) + ")";
  if (parts.extension) name += "." + std::string(*parts.extension);
  return base.parent_path() / name;
}

fs::path free_path(const fs::path& path) {
  if (!taken(path)) return path;
  unsigned long long n = 2;
  return free_from(path, n);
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
