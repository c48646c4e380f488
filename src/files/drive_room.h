#pragma once
// How much room the drive holding a folder has left, and when that is a
// full drive.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace brova::files {

// Less room than this is a full drive, for any output.
inline constexpr std::uint64_t kFullDriveBytes = 1024 * 1024;

struct DriveRoom {
  // None where the drive tells no size (some FUSE file systems).
  std::optional<std::uint64_t> free_bytes;
  bool full() const { return free_bytes && *free_bytes < kFullDriveBytes; }
};

// The room of the drive of the open folder `folder_fd`, or the errno of a
// drive that does not answer.
Result<DriveRoom, int> drive_room(int folder_fd);
Result<DriveRoom, int> drive_room(const std::filesystem::path& folder);

}  // namespace brova::files
