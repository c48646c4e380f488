/*
 * Hands a filter graph to ffmpeg inside the command line or, when it is too long, through a script
 * file. The file is not written here: its path goes into the arguments, and path and text are
 * added to the job's auxiliary files.
 */
#include "tasks/filter_graph.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "platform/folders.h"
#include "tasks/job_args.h"

namespace brova::tasks {
namespace fs = std::filesystem;

fs::path filter_script_path() {
  static std::atomic<std::uint64_t> counter{0};
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (auto temp = platform::user_temp_dir()) {
    if (auto private_dir = platform::ensure_private_dir(*temp)) folder = *private_dir;
  }
  for (;;) {
    // The process id separates running programs and the counter separates calls; a name already
    // present, even as a dangling link, is skipped.
    fs::path path = folder / fmt::format("brova-graph-{}-{}.txt", ::getpid(), ++counter);
    if (!fs::exists(fs::symlink_status(path, ec))) return path;
  }
}

void append_filter_graph(ffmpeg::Args& args, std::vector<queue::AuxFile>& aux_files, std::string graph,
                         const ffmpeg::ToolFacts& facts) {
  if (graph.size() <= kInlineGraphLimit) {
    append_args(args, {"-filter_complex", std::move(graph)});
    return;
  }
  fs::path script = filter_script_path();
  // The path must be read here, before the next line moves it away.
  append_args(args, ffmpeg::filter_script_args(path_arg(script), facts));
  aux_files.push_back(queue::AuxFile{std::move(script), std::move(graph)});
}

}  // namespace brova::tasks
