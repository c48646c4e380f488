#pragma once
// What the drive of a job's output says when asked: the kind of names it
// holds before a job runs, and why a write there failed.
#include <optional>
#include <string_view>

#include "core/result.h"
#include "files/temp_folder.h"
#include "queue/job.h"

namespace brova::queue {

// validate_job with the kind of the drive that holds the output's folder.
Status<JobError> validate_job_on_its_drive(const JobSpec& spec);

// What the drive of the open folder `folder_fd` says of itself once a write
// there failed: drive_gone when it no longer answers, disk_full when it is
// full (files::kFullDriveBytes); nothing when neither.
std::optional<JobErrorKind> drive_failure(int folder_fd);

// Why writing `name` in `folder` failed with errno `code`: the errno's
// kind, else what the drive says of itself; on a FAT-family drive an EPERM
// is a name it cannot hold, or a full drive that tells nothing of its size.
JobErrorKind write_failure_kind(int code, const files::FolderHandle& folder, std::string_view name);

}  // namespace brova::queue
