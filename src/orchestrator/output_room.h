#pragma once
// Whether the output's drive has room for the result, told before a task
// starts where its size is known beforehand: a copy of the kept time, or a
// compression to a size. A stick too small for the result is refused at
// once instead of after minutes of work.
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "orchestrator/prepared_task.h"
#include "tasks/task_error.h"

namespace brova::orchestrator {

// The size the result will have, roughly, or none where only the work can
// tell (an encode at the source's quality).
std::optional<std::uint64_t> foreseen_output_bytes(const PreparedTask& prepared);

// Refuses with "queue.error.disk_full" (nothing free) or
// "queue.error.no_room" (less free than the result needs) when the size is
// foreseen and the drive plainly cannot take it.
Status<tasks::CommandError> check_output_room(const PreparedTask& prepared, std::uint64_t free_bytes);
// The same with the free space of the output's folder; a folder whose free
// space cannot be read is not refused.
Status<tasks::CommandError> check_output_room(const PreparedTask& prepared);
// The same for the drive of the open folder the work happens in, where that
// is not the output's: the result is made there whole before it crosses.
// Refuses with "queue.error.work_disk_full" or "queue.error.work_no_room":
// the work folder lacks the room, not the drive chosen.
Status<tasks::CommandError> check_work_room(const PreparedTask& prepared, int work_folder_fd);
// check_work_room before the task starts, where the size is foreseen and
// the output's drive is one whose modes come from its mount (FAT, exFAT,
// NTFS), whose work happens in the user's private work folder.
Status<tasks::CommandError> check_foreseen_work_room(const PreparedTask& prepared);

}  // namespace brova::orchestrator
