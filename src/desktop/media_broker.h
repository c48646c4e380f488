#pragma once
// Internal: the program's end of the media source protocol
// (media_source/protocol.h). A thread answers each request with the opened
// admitted file or a refusal.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "desktop/asset_access.h"

namespace brova::desktop {

class MediaBroker {
 public:
  using Opener = std::function<std::optional<OpenedAsset>(std::string_view uri)>;

  // Listens at `socket_path` (its folder must be private to this user).
  static Result<std::unique_ptr<MediaBroker>> start(std::filesystem::path socket_path, Opener opener);
  virtual ~MediaBroker() = default;
  virtual const std::filesystem::path& socket_path() const = 0;
};

}  // namespace brova::desktop
