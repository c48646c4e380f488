#include "orchestrator/task_place.h"

#include "files/private_work.h"
#include "queue/drive_failure.h"
#include "queue/errors.h"

namespace brova::orchestrator {
namespace fs = std::filesystem;

void TaskPlace::apply_to(queue::JobSpec& spec) const {
  if (!folder || spec.output.parent_path() != folder->path()) return;
  spec.folder = work;
  spec.mode_from = mode_from;
  spec.finished = std::make_shared<queue::FinishedOutput>();
}

namespace {

std::string queue_key(queue::JobErrorKind kind) { return std::string(queue::error_key(kind)); }

// Whether a private folder made in `folder` keeps its 0700: the drive keeps
// modes there. A folder swapped for something not ours while it was made
// proves nothing, and counts as no privacy. Fails with the key of a folder
// nothing can be made in.
Result<bool> keeps_privacy(const std::shared_ptr<const files::FolderHandle>& folder, const fs::path& output,
                           const files::TempList& temps) {
  auto probe = files::TempFolder::create(folder, output.stem().string(), temps);
  if (probe) return probe->keeps_privacy();
  if (probe.error().code == 0) return false;
  return err(queue_key(queue::write_failure_kind(probe.error().code, *folder, output.filename().string())));
}

}  // namespace

Result<TaskPlace> open_task_place(const fs::path& output, std::vector<fs::path> mode_from,
                                  const files::TempList& temps) {
  auto folder = files::FolderHandle::open(output.parent_path());
  if (!folder) return err(queue_key(queue::write_error_kind(folder.error().code)));
  // A private folder of the program's, whatever it is named now, is removed
  // with what the program made there: nothing of the user's goes into it.
  if ((*folder)->is_private() || files::holds_folder_marker((*folder)->fd())) {
    return err(std::string("task.error.program_folder"));
  }
  auto private_there = keeps_privacy(*folder, output, temps);
  if (!private_there) return err(private_there.error());
  if (*private_there) return TaskPlace{*folder, *folder, std::move(mode_from)};
  auto work = files::open_private_work_folder();
  if (!work) return err(std::string("task.error.no_private_work"));
  return TaskPlace{*folder, std::move(*work), std::move(mode_from)};
}

}  // namespace brova::orchestrator
