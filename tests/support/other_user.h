#pragma once
// Acting on shared folders as another user would. Renames and removals in a
// folder open to all are the same whoever does them, so a test runs them as
// another user (uid and gid 65534, no groups) where it can, as root in CI,
// and as its own user elsewhere: the program's guards must hold either way.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace brova::testing {

// Runs `script` with sh, `args` as $1, $2, ...; whether it succeeded.
inline bool as_other_user_or_self(const std::string& script, const std::vector<std::string>& args) {
  std::string command = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  command += "sh -c " + shell_quoted(script) + " other";
  for (const auto& arg : args) command += " " + shell_quoted(arg);
  return std::system(command.c_str()) == 0;
}

// While on, nothing in `folder` can be removed, renamed or added, nor the
// folder emptied: immutable as root (whom no mode stops), else without
// write permission. False where that cannot be done.
inline bool freeze_folder(const std::filesystem::path& folder, bool on) {
  if (::geteuid() != 0) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    return ::chmod(folder.c_str(), on ? (st.st_mode & 07777 & ~0222) : (st.st_mode & 07777) | 0200) == 0;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

}  // namespace brova::testing
