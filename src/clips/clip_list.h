#pragma once
// The clips in the clips folder, newest first, as the page lists them.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "clips/clip_names.h"

namespace brova::clips {

// Whether a file name has the extension "mp4" in any letter case (a name
// that only begins with a full stop has no extension).
bool has_clip_extension(const std::filesystem::path& name);

// The folder's regular files named *.mp4 (links, pipes, devices, folders
// and own temporary files left out), newest last-write time first, equal
// times in listing order; the first `limit` become records. A folder that
// cannot be read lists as empty and is not created. Only the listing is
// read to sort; only the returned clips are opened, never waiting on one.
// Blocks on the disk: run it on the blocking pool.
std::vector<ClipRecord> list_clips(const std::filesystem::path& folder, std::uint32_t limit);

}  // namespace brova::clips
