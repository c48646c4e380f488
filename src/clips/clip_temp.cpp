/*
 * Creates a uniquely named temporary file beside the wanted one and remembers its device and
 * inode. Removal compares them first, so a different file now at that path is left alone.
 */
#include "clips/clip_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/path_rules.h"
#include "platform/unique_fd.h"

namespace brova::clips {

Result<ClipTemp> ClipTemp::create(const std::filesystem::path& wanted) {
  const std::string wanted_name = wanted.filename().string();
  const files::NameParts parts = files::split_file_name(wanted_name);
  std::string extension = parts.extension ? "." + std::string(*parts.extension) : std::string();
  // "clip.mp4" becomes "clip.brova-tmp.XXXXXX.mp4"; mkostemps needs the suffix length, here 4, to
  // find the X's it fills in.
  std::string name = (wanted.parent_path() / (std::string(parts.stem) + ".brova-tmp.XXXXXX" + extension)).string();
  // mkostemps creates with O_CREAT|O_EXCL and mode 0600: an existing name,
  // a link included, is never opened.
  platform::UniqueFd fd(::mkostemps(name.data(), static_cast<int>(extension.size()), O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return err(std::string(std::strerror(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    // Kept before unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(name.c_str());
    return err(std::string(std::strerror(error)));
  }
  return ClipTemp(name, info.st_dev, info.st_ino);
}

bool ClipTemp::still_ours() const {
  struct stat info {};
  // lstat does not follow a link, so one placed at the path fails the regular-file test even if it
  // points to our file.
  return ::lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == device_ &&
         info.st_ino == inode_;
}

void ClipTemp::remove() const {
  if (still_ours()) ::unlink(path_.c_str());
}

}  // namespace brova::clips
