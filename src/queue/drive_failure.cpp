#include "queue/drive_failure.h"

#include <cerrno>

#include <algorithm>

#include "files/drive_kind.h"
#include "files/drive_room.h"
#include "queue/errors.h"

namespace brova::queue {

Status<JobError> validate_job_on_its_drive(const JobSpec& spec) {
  return validate_job(spec, files::drive_kind(spec.output.parent_path()));
}

std::optional<JobErrorKind> drive_failure(int folder_fd) {
  auto room = files::drive_room(folder_fd);
  if (!room) {
    const auto said = write_error_kind(room.error());
    if (said == JobErrorKind::drive_gone) return said;
    return std::nullopt;
  }
  if (room->full()) return JobErrorKind::disk_full;
  return std::nullopt;
}

JobErrorKind write_failure_kind(int code, const files::FolderHandle& folder, std::string_view name) {
  const auto said = write_error_kind(code);
  if (said != JobErrorKind::cannot_write) return said;
  if (auto drive = drive_failure(folder.fd())) return *drive;
  // FAT served through FUSE (fusefat) answers EPERM both for a name beyond
  // ASCII, which it cannot hold, and for a new cluster on a full drive; it
  // tells nothing of its size.
  if (code == EPERM && files::drive_kind(folder.path()) == files::DriveKind::fat_family) {
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!plain) return JobErrorKind::name_on_drive;
    auto room = files::drive_room(folder.fd());
    if (room && !room->free_bytes) return JobErrorKind::disk_full;
  }
  return said;
}

}  // namespace brova::queue
