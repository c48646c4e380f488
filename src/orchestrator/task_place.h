#pragma once
// Where a task's output goes: the folder the user chose, opened once when
// the task starts (everything is created and placed relative to it), and
// the user's files of the request, whose access the output keeps to.
#include <filesystem>
#include <memory>
#include <vector>

#include "files/temp_folder.h"
#include "queue/job.h"

namespace brova::orchestrator {

struct TaskPlace {
  std::shared_ptr<const files::FolderHandle> folder;
  std::vector<std::filesystem::path> mode_from;

  // A job writing into the task's folder is made there and handed back
  // unplaced: the task places it once it is checked.
  void apply_to(queue::JobSpec& spec) const {
    if (!folder || spec.output.parent_path() != folder->path()) return;
    spec.folder = folder;
    spec.mode_from = mode_from;
    spec.finished = std::make_shared<queue::FinishedOutput>();
  }
};

}  // namespace brova::orchestrator
