#pragma once
// Where a task's output goes, and where its tools work. The destination is
// the folder the user chose, opened once when the task starts: the result is
// placed relative to it, whatever becomes of its name meanwhile. The tools
// open every file of theirs by name (outputs, pieces, lists, sound), so they
// work only in folders no other user can change: beside the output where its
// drive keeps modes, else in the user's own private work folder, from which
// only the finished result crosses onto the drive, written through a file
// the program made there and holds open.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "files/temp_folder.h"
#include "files/temp_list.h"
#include "queue/job.h"

namespace brova::orchestrator {

struct TaskPlace {
  std::shared_ptr<const files::FolderHandle> folder;  // the destination
  std::shared_ptr<const files::FolderHandle> work;    // where private folders are made
  std::vector<std::filesystem::path> mode_from;       // the user's files the output grants no more than

  // The drive of the destination gives nobody privacy: the result crosses.
  bool works_elsewhere() const { return work != folder; }

  // A job writing into the destination is made in the work folder and
  // handed back unplaced: the task places it once it is checked.
  void apply_to(queue::JobSpec& spec) const;
};

// Opens the folder of `output` and picks where the work happens: beside it
// when a private folder made there keeps its 0700, else the user's private
// work folder. Fails with a locale key: the folder cannot be opened or
// written, it is one of the program's own private folders, or no private
// work folder can be had.
Result<TaskPlace> open_task_place(const std::filesystem::path& output, std::vector<std::filesystem::path> mode_from,
                                  const files::TempList& temps);

}  // namespace brova::orchestrator
