/*
 * Holds the preview folder through an open descriptor and does its file work relative to that
 * descriptor. open hands out the shared object; delete_all needs none and finds the folder anew
 * from the cache folder. Names given to the methods are single entries inside the folder.
 */
#include "playback/preview_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_identity.h"
#include "files/temp_folder.h"
#include "platform/folders.h"

namespace brova::playback {

namespace {

constexpr const char* kPreviewFolder = "preview";

}  // namespace

Result<std::shared_ptr<const PreviewFolder>> PreviewFolder::open() {
  // Copies of the user's videos: only the user may reach them.
  auto folder = platform::open_own_folder(platform::OwnBase::cache, kPreviewFolder);
  if (!folder) return err(folder.error());
  // for_tools hands out names through the descriptor, so a folder that cannot be reached that way
  // is refused here, before a tool runs.
  if (!files::descriptor_path(folder->fd.get())) {
    return err("la carpeta " + folder->path.string() + " no se puede alcanzar por su descriptor");
  }
  return std::make_shared<const PreviewFolder>(std::move(folder->fd), std::move(folder->path));
}

void PreviewFolder::delete_all() {
  auto cache = platform::open_own_folder(platform::OwnBase::cache);
  if (!cache) return;
  platform::UniqueFd preview(::openat(cache->fd.get(), kPreviewFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // A link or a missing folder already failed to open; a folder owned by another user is left
  // untouched.
  if (!preview || ::fstat(preview.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  files::remove_open_folder(cache->fd.get(), kPreviewFolder, preview.get());
}

bool PreviewFolder::holds(const std::string& name) const {
  struct stat st {};
  return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool PreviewFolder::page_reaches(const std::string& name) const {
  struct stat held {}, shown {};
  // The first look goes through the held descriptor, the second follows the full path as the page
  // would; equal identities mean both end at the same file.
  return ::fstatat(fd_.get(), name.c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(held.st_mode) &&
         ::stat(for_page(name).c_str(), &shown) == 0 && files::identity_of(held) == files::identity_of(shown);
}

void PreviewFolder::make_private(const std::string& name) const {
  // The mode is set on the opened file, not by name, so a link put at that name is not followed.
  const platform::UniqueFd file(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file) ::fchmod(file.get(), 0600);
}

bool PreviewFolder::rename(const std::string& from, const std::string& to) const {
  return ::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) == 0;
}

void PreviewFolder::remove(const std::string& name) const { ::unlinkat(fd_.get(), name.c_str(), 0); }

}  // namespace brova::playback
