#pragma once
// Advisory locks shared by the program's processes (the window and the
// developer harness may run at once), held through an open descriptor and
// released when it closes, also when the process dies.
#include <filesystem>
#include <optional>

#include "platform/unique_fd.h"

namespace brova::files {

enum class LockKind { shared, exclusive };

class FileLock {
 public:
  // Opens (creating it private, never through a link) the lock file at `path`
  // and takes the lock, waiting for it; none when the file cannot be opened.
  static std::optional<FileLock> acquire(const std::filesystem::path& path, LockKind kind);
  // Like acquire, but none at once when another descriptor holds a conflicting lock.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path, LockKind kind);

  // Changes the lock this descriptor holds; false when it would have to wait
  // (with `wait` false) or fails. The old lock may be lost on failure of a
  // non-waiting change to exclusive: flock offers no atomic upgrade.
  bool change(LockKind kind, bool wait);
  // Whether the path still names the locked file (it was not removed or replaced).
  bool still_at(const std::filesystem::path& path) const;
  int fd() const { return fd_.get(); }

 private:
  explicit FileLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  static std::optional<FileLock> open_locked(const std::filesystem::path& path, LockKind kind, bool wait);
  platform::UniqueFd fd_;
};

}  // namespace brova::files
