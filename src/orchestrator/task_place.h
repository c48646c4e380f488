#pragma once
// Where a task's output goes and where its tools work (queue::WorkPlace),
// with what the task's jobs need of it.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "files/temp_list.h"
#include "queue/job.h"
#include "queue/work_place.h"

namespace brova::orchestrator {

struct TaskPlace : queue::WorkPlace {
  std::vector<std::filesystem::path> mode_from;  // the user's files the output grants no more than

  // A job writing into the destination is made in the work folder and
  // handed back unplaced: the task places it once it is checked.
  void apply_to(queue::JobSpec& spec) const;
  // The key a job failed with, as it concerns the user: a full drive, while
  // the work happens in the private work folder, is that folder's drive.
  std::string job_failure_key(std::string key) const;
};

// The task's work place (queue::open_work_place), failing with its keys.
Result<TaskPlace> open_task_place(const std::filesystem::path& output, std::vector<std::filesystem::path> mode_from,
                                  const files::TempList& temps);

}  // namespace brova::orchestrator
