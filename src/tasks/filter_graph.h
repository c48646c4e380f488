#pragma once
// Handing a filter graph to ffmpeg. Kept pieces make a graph that grows with
// every piece; past the kernel's limit on one argument (128 KiB) the start
// fails, so a long graph goes through a script file instead: an auxiliary
// file of the job, which the queue creates exclusively (0600) before the run
// and removes with the job's other temporaries.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg/args.h"
#include "ffmpeg/tool_facts.h"
#include "queue/job.h"

namespace brova::tasks {

// Longest graph passed inline; well below the one-argument limit, so the
// whole command line stays small too.
inline constexpr std::size_t kInlineGraphLimit = 32 * 1024;

// A name for a graph script in the program's private temporary folder that
// no file holds yet.
std::filesystem::path filter_script_path();

// "-filter_complex" and the graph, or the script options and the script as
// an auxiliary file when the graph is long.
void append_filter_graph(ffmpeg::Args& args, std::vector<queue::AuxFile>& aux_files, std::string graph,
                         const ffmpeg::ToolFacts& facts);

}  // namespace brova::tasks
