#include "files/private_work.h"

#include <string>

#include "platform/folders.h"

namespace brova::files {

Result<std::shared_ptr<const FolderHandle>, FileError> open_private_work_folder() {
  auto work = platform::open_own_folder(platform::OwnBase::cache, kPrivateWorkFolder);
  if (!work) return err(work.error());
  return std::make_shared<const FolderHandle>(std::move(work->fd), std::move(work->path), false);
}

void clear_private_work_folder() {
  if (auto work = platform::open_own_folder(platform::OwnBase::cache, kPrivateWorkFolder)) {
    remove_folder_contents(work->fd.get());
  }
}

}  // namespace brova::files
