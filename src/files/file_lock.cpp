/*
 * Takes flock locks on lock files that may be removed or replaced while a process waits. Both ways
 * to acquire go through open_locked, which opens, locks and only then checks that the path still
 * names the locked inode.
 */
#include "files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace brova::files {

namespace {

int flock_op(LockKind kind, bool wait) {
  return (kind == LockKind::exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
}

}  // namespace

std::optional<FileLock> FileLock::open_locked(const std::filesystem::path& path, LockKind kind, bool wait) {
  // A lock file replaced while we waited locks nothing: retry on the new one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    int result = 0;
    // A signal that interrupts the wait is no refusal, so the call is repeated.
    while ((result = ::flock(fd.get(), flock_op(kind, wait))) != 0 && errno == EINTR) {
    }
    if (result != 0) return std::nullopt;
    // `lock` owns the descriptor from here: if the path has moved on, the end of this round closes
    // it and drops the stale lock.
    FileLock lock(std::move(fd));
    if (lock.still_at(path)) return lock;
  }
  return std::nullopt;
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path, LockKind kind) {
  return open_locked(path, kind, true);
}

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path, LockKind kind) {
  return open_locked(path, kind, false);
}

bool FileLock::change(LockKind kind, bool wait) {
  int result = 0;
  while ((result = ::flock(fd_.get(), flock_op(kind, wait))) != 0 && errno == EINTR) {
  }
  return result == 0;
}

bool FileLock::still_at(const std::filesystem::path& path) const {
  struct stat held {};
  struct stat named {};
  // lstat does not follow a link, so one put at the path counts as a replacement.
  return ::fstat(fd_.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace brova::files
