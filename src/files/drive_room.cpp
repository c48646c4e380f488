/*
 * Turns statvfs figures into the bytes left on a drive, asked by open folder or by path.
 */
#include "files/drive_room.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace brova::files {
namespace {

DriveRoom room_of(const struct statvfs& drive) {
  // Block counts are in f_frsize units: 1000 free blocks of 4096 give 4096000 bytes.
  const auto unit = drive.f_frsize ? drive.f_frsize : drive.f_bsize;
  if (drive.f_blocks == 0 || unit == 0) return {};
  return {static_cast<std::uint64_t>(drive.f_bavail) * unit};
}

}  // namespace

Result<DriveRoom, int> drive_room(int folder_fd) {
  struct statvfs drive {};
  if (::fstatvfs(folder_fd, &drive) != 0) return Err{errno};
  return room_of(drive);
}

Result<DriveRoom, int> drive_room(const std::filesystem::path& folder) {
  struct statvfs drive {};
  if (::statvfs(folder.c_str(), &drive) != 0) return Err{errno};
  return room_of(drive);
}

}  // namespace brova::files
