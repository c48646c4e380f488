/*
 * Splits reading a file into a look-up by name and an open through the descriptor found, so the
 * status can be judged in between and still describe the file read.
 */
#include "files/read_open.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "files/link_walk.h"

namespace brova::files {

Result<LookedUpFile, int> look_up_file(const std::filesystem::path& path) {
  LookedUpFile file{platform::UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC)), {}};
  if (!file.handle) return Err{errno};
  if (::fstat(file.handle.get(), &file.status) != 0) return Err{errno};
  return file;
}

// A refusal has code 0, so only the flag tells its reason.
Result<LookedUpFile, InputLookUpError> look_up_input(const std::filesystem::path& path) {
  auto walked = walk_name(path);
  if (!walked) return Err{InputLookUpError{walked.error()}};
  if (walked->through_shared_link && private_to_user(walked->status)) return Err{InputLookUpError{0, true}};
  return LookedUpFile{std::move(walked->handle), walked->status};
}

// An O_PATH descriptor cannot be read from, so the file is opened anew through /proc, which must
// be mounted; `handle` stays open and the caller's.
Result<platform::UniqueFd, int> open_looked_up(int handle) {
  // Through the descriptor: the very file looked at, whatever its name holds now.
  const std::string through = "/proc/self/fd/" + std::to_string(handle);
  platform::UniqueFd fd(::open(through.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Err{errno};
  return fd;
}

// With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so the type check is what yields
// ELOOP.
Result<ReadableFile, int> open_regular_unlinked(const std::filesystem::path& path) {
  const platform::UniqueFd handle(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  ReadableFile file;
  if (!handle) return Err{errno};
  if (::fstat(handle.get(), &file.status) != 0) return Err{errno};
  if (S_ISLNK(file.status.st_mode)) return Err{ELOOP};
  if (!S_ISREG(file.status.st_mode)) return Err{EINVAL};
  auto fd = open_looked_up(handle.get());
  if (!fd) return Err{fd.error()};
  file.fd = std::move(*fd);
  return file;
}

}  // namespace brova::files
