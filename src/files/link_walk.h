#pragma once
// A user's name looked up one part at a time, as the kernel would (every
// link followed, the last one too), noting whether a link on the way lies
// where another user may have put it. Such a link may lead anywhere the
// user can read, among them files no one else may read: opened for the
// user, they would leave through an export that other user can read.
#include <sys/stat.h>

#include <filesystem>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace brova::files {

struct WalkedName {
  platform::UniqueFd handle;         // the file reached, opened for nothing but looking at it
  struct stat status {};             // of that very file
  bool through_shared_link = false;  // a link on the way lies where others may have put it
};

// Looks `path` up part by part, each opened without following it, a link's
// text then read through the link opened; the errno the kernel's own look-up
// would give when a part is missing, not a folder or not reachable (ELOOP
// past 40 links). Links /proc makes (a process's open files) are its own and
// are followed as the kernel follows them.
Result<WalkedName, int> walk_name(const std::filesystem::path& path);

// Whether another user may have put the entry `entry` in the open folder
// `folder_fd` (of status `folder`), or replaced it since.
bool others_may_put(int folder_fd, const struct stat& folder, const struct stat& entry);

// Whether `file` is the user's own and grants no one else reading it.
bool private_to_user(const struct stat& file);

}  // namespace brova::files
