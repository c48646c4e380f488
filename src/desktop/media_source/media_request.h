#pragma once
// The media source's side of the protocol in protocol.h.
#include <filesystem>
#include <string_view>

namespace brova::desktop {

// The opened file's descriptor, or -1 when refused or unreachable.
int request_media_file(const std::filesystem::path& socket_path, std::string_view uri);

}  // namespace brova::desktop
