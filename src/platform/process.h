#pragma once
// Child processes: started from one long-lived spawner thread with piped
// standard streams, tied to this program's life, their output delivered as
// an ordered stream of events and killed through a pidfd (no PID reuse).
// Arguments are an argv list; no shell is ever involved.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "platform/unique_fd.h"

namespace brova::platform {

// A piece of standard output: as much as one read of the pipe gave, or one
// line when the run asked for lines (OutputFraming). Either way the chunks
// concatenated are exactly the stream.
struct StdoutChunk {
  std::string bytes;
};
struct StderrChunk {
  std::string bytes;
};
// A failure of this layer while reading the process.
struct ProcessFailure {
  std::string text;
};
// The process ended; no code when it was ended by a signal.
struct ProcessExit {
  std::optional<int> code;
};
using ProcessEvent = std::variant<StdoutChunk, StderrChunk, ProcessFailure, ProcessExit>;

// Closed after the exit event, once both output pipes are drained.
using ProcessEvents = std::shared_ptr<Channel<ProcessEvent>>;

// The handle of a started child. Dropping it closes the child's standard
// input but does not kill the child.
class ChildProcess {
 public:
  ChildProcess(std::uint32_t pid, int pidfd, int stdin_fd);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends SIGKILL and waits until the process has ended. Fails when the
  // process had already been reaped.
  Status<> kill();
  std::uint32_t pid() const { return pid_; }
  // Writes all of `bytes` to the child's standard input.
  Status<> write_stdin(std::string_view bytes);
  void close_stdin();

 private:
  std::uint32_t pid_;
  UniqueFd pidfd_;
  std::mutex stdin_mutex_;
  UniqueFd stdin_fd_;
};

struct StartedProcess {
  ProcessEvents events;
  std::shared_ptr<ChildProcess> child;
  // Set when the child could not be tied to this program's life (it runs
  // all the same; callers log it).
  std::optional<std::string> containment_failure;
};

// How output chunks are cut. Bulk readers (raw samples, pictures, JSON) want
// reads as they come: splitting 57 MB of float samples at every byte that
// happens to be "\n" or "\r" costs hundreds of thousands of events. Lines are
// for readers that match whole lines in a child's output.
enum class OutputFraming {
  reads,  // one chunk per read of the pipe (up to 64 KiB)
  lines,  // one chunk per line including its "\n" or "\r", or the last unterminated piece
};

struct ProcessOptions {
  OutputFraming framing = OutputFraming::reads;  // both output streams
};

// Starts `program` (an absolute path) with `args` (without argv[0]). Fails
// with the system's text when the program cannot be started (missing, not
// executable, ...).
Result<StartedProcess> start_process(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     ProcessOptions options = {});

// The folder of the running executable (/proc/self/exe's folder).
Result<std::filesystem::path> program_dir();

}  // namespace brova::platform
