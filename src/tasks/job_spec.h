/*
 * Fills a queue job from a builder's finished parts, moving the lists and the path.
 */
#pragma once
// Assembling the queue job a builder returns.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "queue/job.h"

namespace brova::tasks {

// The output path is stored but not appended to args: the caller puts it there itself.
inline queue::JobSpec job_spec(std::optional<double> duration_s, std::vector<std::string> args,
                               std::filesystem::path output, bool recodes_video,
                               std::vector<queue::AuxFile> aux_files = {}) {
  queue::JobSpec job;
  job.duration_s = duration_s;
  job.args = std::move(args);
  job.aux_files = std::move(aux_files);
  job.output = std::move(output);
  job.recodes_video = recodes_video;
  return job;
}

}  // namespace brova::tasks
