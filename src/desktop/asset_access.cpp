/*
 * Turns a request URI into an open descriptor with the file's size and canonical path, giving up
 * with nothing at the first step that fails.
 */
#include "desktop/asset_access.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "desktop/asset_request.h"

namespace brova::desktop {

std::optional<OpenedAsset> open_admitted_asset(const AssetScope* scope, std::string_view uri) {
  if (!scope) return std::nullopt;
  auto requested = asset_path_from_uri(uri);
  if (!requested) return std::nullopt;
  auto path = scope->resolve(*requested);
  if (!path) return std::nullopt;
  // The canonical path has no links left; refuse one that appeared since.
  platform::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // Type and size come from the open descriptor, not the path, so they describe the very file that
  // was opened.
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return OpenedAsset{std::move(fd), static_cast<std::uint64_t>(info.st_size), std::move(*path)};
}

}  // namespace brova::desktop
