#pragma once
// Reading an open file at an offset, whole: a read may return less than
// asked (a pipe, a FUSE drive) or be interrupted by a signal.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace brova::platform {

// Reads from `fd` at `offset` until `count` bytes are in `into` or the file
// ends; the number read (fewer only at the end), or -1 with errno set.
inline ssize_t read_at(int fd, void* into, std::size_t count, off_t offset) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, static_cast<char*>(into) + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Whether `count` bytes at `offset` were read into `into`.
inline bool read_all_at(int fd, void* into, std::size_t count, off_t offset) {
  return read_at(fd, into, count, offset) == static_cast<ssize_t>(count);
}

}  // namespace brova::platform
