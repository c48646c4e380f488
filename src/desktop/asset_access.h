#pragma once
// Opening an admitted file for the page: the one check behind both the
// asset scheme and the media source. The request URI names the file; only a
// regular file whose canonical path the AssetScope admits is opened.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/asset_scope.h"
#include "desktop/unix_socket.h"

namespace brova::desktop {

struct OpenedAsset {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
  std::filesystem::path path;  // canonical
};

std::optional<OpenedAsset> open_admitted_asset(const AssetScope* scope, std::string_view uri);

}  // namespace brova::desktop
