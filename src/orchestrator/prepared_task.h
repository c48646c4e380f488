#pragma once
// Everything about a task that needs a look at its files, gathered once
// before it is registered; registration and execution work from it alone.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "ffmpeg/tool_facts.h"
#include "files/file_stamp.h"
#include "files/held_file.h"
#include "media/media_info.h"
#include "settings/video_encoder.h"
#include "tasks/request.h"

namespace brova::tasks {
struct SmartCutPlan;  // made by the smart-cut planner
}

namespace brova::orchestrator {

using SmartPlan = std::shared_ptr<const tasks::SmartCutPlan>;

struct PreparedTask {
  tasks::TaskRequest request;
  std::filesystem::path output;  // as the caller asked
  bool overwrite = false;
  std::vector<media::MediaInfo> analyses;  // one per request_inputs entry
  std::vector<double> keyframes;           // trims with a picture only, ascending
  std::optional<double> sound_read_from;   // a range re-encoded from a seek: where its sound is read
  SmartPlan smart_plan;                    // a trim that can be cut smartly
  std::optional<std::vector<SmartPlan>> segment_plans;  // every kept piece of a trim_segments, or none
  std::vector<VideoEncoder> candidates;    // encoders to try, in order
  ffmpeg::ToolFacts tool_facts = ffmpeg::kCurrentFfmpeg;
  // The inputs as opened before they were analysed (request_inputs order);
  // empty when the task was put together without preparation: they are
  // opened when it starts.
  std::vector<std::shared_ptr<const files::OpenedInput>> opened;
  // The stamps the page was shown the inputs with, by path: a retry reads
  // only those files too.
  files::ShownStamps shown;
};

}  // namespace brova::orchestrator
