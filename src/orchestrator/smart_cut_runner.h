#pragma once
// One smart cut of one range: the re-encoded head and tail with the copied
// middle in one run (trying the next encoder when one cannot start), the
// sound, the concatenation and the seam check, each run through the job
// queue. Never makes a task fail: anything short of a verified output is a
// fallback to the task's ordinary path.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ffmpeg/tool_facts.h"
#include "files/temp_folder.h"
#include "files/temp_output.h"
#include "media/media_info.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/result_check.h"
#include "settings/video_encoder.h"
#include "tasks/smart_plan.h"

namespace brova::orchestrator {

struct SmartCutDone {
  std::filesystem::path path;          // where the cut was actually written
  std::optional<std::string> encoder;  // ffmpeg name of the head and tail's encoder; none when copied whole
  // The cut, unplaced in its private folder, when made there by a job
  // asked to leave it so; none: it lies at `path` in the task's pieces.
  std::shared_ptr<files::TempOutput> file;
  // The look at the cut, taken while its check ran; none where the
  // orchestrator does not look.
  std::optional<OutputLook> look = std::nullopt;
};
struct SmartCutCancelled {};
struct SmartCutFallback {};
using SmartCutOutcome = std::variant<SmartCutDone, SmartCutCancelled, SmartCutFallback>;

struct SmartCutInput {
  std::filesystem::path input;
  std::filesystem::path target;
  const media::MediaInfo& info;
  const tasks::SmartCutPlan& plan;
  bool keep_sound = true;
  const std::vector<VideoEncoder>& candidates;
  const ffmpeg::ToolFacts& facts;
  // The task's private folder: every piece, and the cut itself, is made
  // there; the task places the cut once it is checked.
  std::shared_ptr<const files::FolderHandle> pieces;
  // The cut is the task's result, looked at while its check runs; a piece
  // of kept pieces is not (the joined result is looked at instead).
  bool is_result = true;
};

// The pieces it writes join `temp_files`; the caller deletes them afterwards.
SmartCutOutcome run_smart_cut(Orchestrator& orchestrator, std::uint64_t task_id, const SmartCutInput& cut,
                              std::vector<std::filesystem::path>& temp_files);

}  // namespace brova::orchestrator
