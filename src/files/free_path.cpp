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

// Neither a no-replace rename nor a hard link works on this file system.
constexpr int kNoAtomicPlace = -1;

// Puts `from` at `to` unless something is there: 0, EEXIST, or another
// errno (EXDEV across file systems), or kNoAtomicPlace.
int place_if_free(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int rename_error = errno;
  if (rename_error != EINVAL && rename_error != ENOSYS && rename_error != EOPNOTSUPP) return rename_error;
  // Older kernels and some file systems: a hard link also refuses an existing target.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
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

Placed place_at_free_name(const fs::path& from, const fs::path& wanted) {
  unsigned long long n = 1;
  for (;;) {
    fs::path candidate = free_from(wanted, n);
    const int error = place_if_free(from, candidate);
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
  }
  return ::fsync(out) == 0 ? 0 : errno;
}

// Copies `from` into a new file at a free name (created exclusively, so never
// over an existing one). For file systems without any atomic no-replace move.
Result<fs::path> copy_to_free_name(const fs::path& from, const fs::path& wanted) {
  platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return err(failure("no se pudo leer el archivo", errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return err(failure("no se pudo leer el archivo", errno));
  unsigned long long n = 1;
  for (;;) {
    fs::path candidate = free_from(wanted, n);
    platform::UniqueFd out(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    if (!out.ok()) {
      if (errno == EEXIST) {
        ++n;
        continue;
      }
      return err(failure("no se pudo crear el archivo", errno));
    }
    if (const int error = copy_contents(in.get(), out.get()); error != 0) {
      ::unlink(candidate.c_str());
      return err(failure("no se pudo copiar el archivo", error));
    }
    return candidate;
  }
}

// A private copy of `from` beside `wanted`, marked as our temporary file.
Result<fs::path> copy_beside(const fs::path& from, const fs::path& wanted) {
  platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return err(failure("no se pudo leer el archivo", errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return err(failure("no se pudo leer el archivo", errno));
  std::string name = (wanted.parent_path() / (std::string(kTempMarker) + ".move-XXXXXX")).string();
  platform::UniqueFd out(::mkostemp(name.data(), O_CLOEXEC));
  if (!out.ok()) return err(failure("no se pudo crear el archivo", errno));
  ::fchmod(out.get(), st.st_mode & 0777);
  if (const int error = copy_contents(in.get(), out.get()); error != 0) {
    ::unlink(name.c_str());
    return err(failure("no se pudo copiar el archivo", error));
  }
  return fs::path(name);
}

Result<fs::path> move_across_file_systems(const fs::path& from, const fs::path& wanted) {
  auto temp = copy_beside(from, wanted);
  if (!temp) return temp;
  Placed placed = place_at_free_name(*temp, wanted);
  if (placed.error == kNoAtomicPlace) {
    auto copied = copy_to_free_name(*temp, wanted);
    ::unlink(temp->c_str());
    if (!copied) return copied;
    placed = {0, *copied};
  }
  if (placed.error != 0) {
    ::unlink(temp->c_str());
    return err(failure("no se pudo mover el archivo", placed.error));
  }
  ::unlink(from.c_str());
  return placed.path;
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

Result<fs::path> move_to_free_name(const fs::path& from, const fs::path& wanted) {
  const fs::path target = without_trailing_separator(wanted);
  Placed placed = place_at_free_name(from, target);
  if (placed.error == 0) return placed.path;
  if (placed.error == EXDEV) return move_across_file_systems(from, target);
  if (placed.error == kNoAtomicPlace) {
    auto copied = copy_to_free_name(from, target);
    if (copied) ::unlink(from.c_str());
    return copied;
  }
  return err(failure("no se pudo mover el archivo", placed.error));
}

}  // namespace brova::files
