/*
 * Opens, names and empties one fixed folder in the user's cache; the name to show is worked out
 * from paths alone, opening nothing.
 */
#include "files/private_work.h"

#include <string>

#include "platform/folders.h"

namespace brova::files {

// The handle counts as not private, so a TempFolder made in it gets its own marker and list line.
Result<std::shared_ptr<const FolderHandle>, FileError> open_private_work_folder() {
  auto work = platform::open_own_folder(platform::OwnBase::cache, kPrivateWorkFolder);
  if (!work) return err(work.error());
  return std::make_shared<const FolderHandle>(std::move(*work), false);
}

// With home /home/u, /home/u/c/trabajo shows as ~/c/trabajo; /srv/c/trabajo becomes
// ../../srv/c/trabajo, whose leading .. keeps the full path.
std::string private_work_folder_shown() {
  const auto cache = platform::cache_dir();
  if (!cache) return std::string("~/.cache/brova/") + kPrivateWorkFolder;
  const std::filesystem::path work = *cache / kPrivateWorkFolder;
  const auto home = platform::home_dir();
  if (!home || *home == "/") return work.string();
  const auto inside = work.lexically_relative(*home);
  const bool below_home = !inside.empty() && *inside.begin() != ".." && inside != ".";
  return below_home ? (std::filesystem::path("~") / inside).string() : work.string();
}

// No entry is kept or filtered, so marker files go too.
std::optional<std::filesystem::path> clear_private_work_folder() {
  auto work = platform::open_own_folder(platform::OwnBase::cache, kPrivateWorkFolder);
  if (!work) return std::nullopt;
  remove_folder_contents(work->fd.get());
  return std::move(work->path);
}

}  // namespace brova::files
