#pragma once
// The smart cut of several kept pieces: each piece cut smartly into a file
// of its own (without sound), the sound of all pieces rendered once, then
// the pieces joined by stream copy over that sound. Like the one-range smart
// cut it never makes the task fail: anything short of a joined output is a
// fallback to the task's ordinary path.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "orchestrator/orchestrator.h"
#include "orchestrator/prepared_task.h"
#include "orchestrator/smart_cut_runner.h"
#include "orchestrator/task_place.h"
#include "tasks/request.h"

namespace brova::orchestrator {

// `prepared` holds one plan per kept piece of `segments`. The pieces and
// the sound file are made in the private folder `pieces` and join
// `temp_files`, which the caller deletes afterwards; the joined output goes
// to `place`.
SmartCutOutcome run_smart_segments(Orchestrator& orchestrator, std::uint64_t task_id, const PreparedTask& prepared,
                                   const tasks::TrimSegmentsRequest& segments, const TaskPlace& place,
                                   const std::shared_ptr<const files::FolderHandle>& pieces,
                                   std::vector<std::filesystem::path>& temp_files);

}  // namespace brova::orchestrator
