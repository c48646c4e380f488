#include "files/private_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/folders.h"

namespace brova::files {

Result<std::shared_ptr<const FolderHandle>, FileError> open_private_work_folder() {
  const auto cache = platform::cache_dir();
  if (!cache) return err(cache.error());
  const auto made = platform::ensure_private_dir(*cache / kPrivateWorkFolder);
  if (!made) return err(made.error());
  auto folder = FolderHandle::open(*made);
  if (!folder) return folder;
  struct stat st {};
  if (::fstat((*folder)->fd(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0) {
    return err(std::string("la carpeta de trabajo no es solo del usuario"));
  }
  return folder;
}

}  // namespace brova::files
