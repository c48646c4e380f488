#pragma once
// Assembling the argument list and the queue job a builder returns.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "queue/job.h"

namespace brova::tasks {

inline void append_args(std::vector<std::string>& args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
}

// A path as the tools get it: its bytes unchanged, so a name that is not
// UTF-8 still names its file (lossy text is for display only).
inline std::string path_arg(const std::filesystem::path& path) { return path.string(); }

// An analysis text as the argument helpers take it.
inline std::optional<std::string_view> text_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The language and title a source stream has, set on the output stream
// `output_stream` ("v:0", "a:0"): for outputs whose streams come from pieces
// the program made, which carry none. The values are single arguments, never
// parsed by a shell.
inline std::vector<std::string> stream_tag_args(std::string_view output_stream,
                                                const std::optional<std::string>& language,
                                                const std::optional<std::string>& title) {
  std::vector<std::string> args;
  const std::string option = "-metadata:s:" + std::string(output_stream);
  if (language && !language->empty()) args.insert(args.end(), {option, "language=" + *language});
  if (title && !title->empty()) args.insert(args.end(), {option, "title=" + *title});
  return args;
}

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
