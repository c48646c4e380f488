#pragma once
// A user's file opened for reading with one look-up of its name: the name
// is opened without reading anything, and only a regular file found there
// is then opened for reading, through that very descriptor. A device or a
// pipe put at the name, however late, is never opened for reading (that
// may act on it, or hang us).
#include <sys/stat.h>

#include <filesystem>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace brova::files {

struct LookedUpFile {
  platform::UniqueFd handle;  // opened for nothing but looking at it
  struct stat status {};      // of that very file
};

// Opens `path` (following a final link, as the user's own name does) and
// reads the metadata through the descriptor; the errno when either fails.
Result<LookedUpFile, int> look_up_file(const std::filesystem::path& path);

// Why a user's name was not looked up for reading.
struct InputLookUpError {
  int code = 0;                   // the errno; 0 when refused below
  bool link_from_shared = false;  // a link others may have put on the way leads to a private file of the user's
};

// `path` looked up as `look_up_file` does, for reading a user's file by its
// name: refused where a link on the way lies where another user may have
// put it (walk_name) and leads to a file of the user's that no one else may
// read, which that user could otherwise have the user export. A link that
// leads to a file others may read anyway, or that only the user (or root)
// could have put, is followed.
Result<LookedUpFile, InputLookUpError> look_up_input(const std::filesystem::path& path);

// The file that `handle` holds, opened for reading (non-blocking, never as
// a terminal); the errno when that fails. Only for a regular file.
Result<platform::UniqueFd, int> open_looked_up(int handle);

struct ReadableFile {
  platform::UniqueFd fd;  // open for reading
  struct stat status {};  // of that very file
};

// A regular file at `path` itself, opened for reading the same way: a link
// at the name is refused (ELOOP), anything else but a regular file too
// (EINVAL); the errno when that fails.
Result<ReadableFile, int> open_regular_unlinked(const std::filesystem::path& path);

}  // namespace brova::files
