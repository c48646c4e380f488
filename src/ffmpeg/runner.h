#pragma once
// Starting ffmpeg/ffprobe: the runner (spawner + tool log), child slots
// through which any thread can kill a running tool, and run_process, which
// runs one tool to its end under a time limit.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "ffmpeg/lossy_text.h"
#include "files/tool_input.h"
#include "platform/process.h"

namespace brova::ffmpeg {

using ToolArgs = std::vector<std::string>;
using platform::ProcessEvent;
using platform::ProcessEvents;

// A started tool: its event stream and its handle (kill, pid, stdin).
struct SpawnedTool {
  ProcessEvents events;
  std::shared_ptr<platform::ChildProcess> child;
};

// (program name such as "ffmpeg", arguments) -> the started tool or a failure text.
using SpawnFn = std::function<Result<SpawnedTool>(std::string_view program, const ToolArgs& args)>;
// (label, arguments, text) -> appends one entry to the tool log; never fails.
using LogFn = std::function<void(std::string_view label, const ToolArgs& args, std::string_view text)>;

// How every subsystem starts a tool and logs its run. Cheap to copy, usable
// from any thread; holds no state of its own.
struct FfmpegRunner {
  std::shared_ptr<const SpawnFn> spawner;
  std::shared_ptr<const LogFn> logger;

  Result<SpawnedTool> spawn(std::string_view program, const ToolArgs& args) const {
    return (*spawner)(program, args);
  }
  void log(std::string_view label, const ToolArgs& args, std::string_view text) const {
    (*logger)(label, args, text);
  }
};

// Where the tools are taken from. Without this managed state it is the
// folder of the running executable (never PATH); tests manage one to point
// at the real tools of the build or at fake ones.
struct ToolFolder {
  std::filesystem::path dir;
};

// The folder tools are started from for this application.
Result<std::filesystem::path> tool_folder(const AppHandle& app);

// The runner of the application: spawn_sidecar bound to the tool folder and
// ffmpeg_log.
FfmpegRunner ffmpeg_runner(const AppHandle& app);

// What spawn_sidecar needs besides the program and its arguments.
struct SidecarContext {
  std::filesystem::path tool_dir;  // empty: the tool folder could not be resolved
  LogFn logger;
};

// Prepares the arguments (prepare_sidecar_args), starts tool_dir/program and
// logs a failure to tie it to the program's life. Nothing is logged when the
// start fails: callers decide.
Result<SpawnedTool> spawn_sidecar(const SidecarContext& context, std::string_view program,
                                  const ToolArgs& args);

// "-nostdin" first for an ffmpeg run that reads nothing from standard input
// (no "-i" of "-", "pipe:" or "pipe:0"), unless it is there already: ffmpeg
// otherwise reads keys from it. ffprobe reads none and knows no such option.
ToolArgs without_keyboard(std::string_view program, ToolArgs args);

// Declares a real WAV file after "-i" as such ("-f" "wav" in front), unless
// a format was given right before it; pipes are never opened.
ToolArgs prepare_sidecar_args(const ToolArgs& args);

// Up to the first 12 bytes of a regular file; empty when it cannot be opened
// or is not a regular file (a FIFO or device is never opened for reading).
std::string read_file_head(const std::filesystem::path& path);
// The same of a file open for reading, from its start whatever its offset.
std::string read_head(int fd);

// Appends one entry to "ffmpeg.log" in the program's logs folder, rotating
// it to "ffmpeg.old.log" beyond 1 MiB. Never fails.
void ffmpeg_log(std::string_view label, const ToolArgs& args, std::string_view text);
// The same into a given folder, already the user's alone.
void append_tool_log(const std::filesystem::path& logs_dir, std::string_view label,
                     const ToolArgs& args, std::string_view text);

inline constexpr std::uintmax_t kToolLogRotateBytes = 1'048'576;

// The shared slot of the tool processes of one run (most runs start one;
// a queue job may start several side by side). A cancelled slot kills every
// process later started into it.
struct ChildSlot {
  std::mutex mutex;
  std::vector<std::shared_ptr<platform::ChildProcess>> children;
  bool cancelled = false;
};
using ChildSlotRef = std::shared_ptr<ChildSlot>;

inline ChildSlotRef new_child_slot() { return std::make_shared<ChildSlot>(); }

// Starts the program through the runner and puts the child into the slot (or
// kills it at once when the slot is already cancelled; its stream then ends
// promptly). Returns the event stream or the spawner's failure text.
Result<ProcessEvents> spawn_into_slot(const FfmpegRunner& runner, std::string_view program,
                                      const ToolArgs& args, const ChildSlotRef& slot);
// Marks the slot cancelled, takes its children out and kills them (outside the lock).
void kill_slot_child(const ChildSlotRef& slot);
// Kills the slot's children without marking it cancelled: a run that ends
// the others of its job for a failure of its own.
void stop_slot_children(const ChildSlotRef& slot);
// Drops the finished children from the slot; `cancelled` is left as it is.
void clear_slot_child(const ChildSlotRef& slot);
bool slot_cancelled(const ChildSlotRef& slot);

inline constexpr std::size_t kStderrLimit = 65'536;

// One supervised run.
struct RunSpec {
  std::chrono::nanoseconds limit;
  const FfmpegRunner& runner;
  std::string_view program;  // "ffmpeg" or "ffprobe"
  const ToolArgs& args;
  std::size_t stderr_limit = kStderrLimit;
  // Bytes reserved up front for the standard output, for a caller that knows
  // roughly how much comes (decoded samples): the buffer is then filled in
  // place instead of growing by doubling, which would touch twice the memory.
  // Untouched reserved pages cost nothing, so a generous guess is fine.
  std::size_t stdout_reserve = 0;
};

struct RunOutput {
  // The last stderr_limit bytes of the error output, invalid UTF-8 replaced.
  std::string stderr_text;
  std::optional<int> exit_code;
  bool timed_out = false;
  std::string stdout_bytes;  // whole, in order
};

// Runs the tool to its end (blocking the calling thread), killing it when the
// limit passes first. Fails with the spawner's text when it cannot start.
Result<RunOutput> run_process(const RunSpec& spec);

// Why run_ffprobe gave no output; the media analysis maps these onto its
// own error kinds.
struct ProbeFailure {
  enum class Kind { not_media, analysis_failed };
  Kind kind;
  std::string detail;  // analysis_failed only
};

// An ffprobe run: its options, then the one file it reads, held open. The
// runs below are the only way ffprobe starts, so it reads nothing else.
struct ProbeCommand {
  ToolArgs options;
  files::ToolInput input;
  ToolArgs args() const;
};

// One supervised ffprobe run, as run_process.
Result<RunOutput> run_probe(std::chrono::nanoseconds limit, const FfmpegRunner& runner, const ProbeCommand& probe);
// "ffprobe" with the application's runner; its standard output as text.
Result<std::string, ProbeFailure> run_ffprobe(std::chrono::nanoseconds limit, const AppHandle& app,
                                              const ProbeCommand& probe);
// "ffmpeg": true only when it ended with code 0 within the limit. Never logs.
bool run_ffmpeg_capture(std::chrono::nanoseconds limit, const FfmpegRunner& runner,
                        const ToolArgs& args);
// "ffmpeg" with the application's runner; its standard output bytes
// (`stdout_reserve` as in RunSpec).
Result<std::string> run_ffmpeg_preview(std::chrono::nanoseconds limit, const AppHandle& app,
                                       const ToolArgs& args, std::size_t stdout_reserve = 0);

// "tiempo agotado ({} ms)" for a limit.
std::string timed_out_text(std::chrono::nanoseconds limit);

}  // namespace brova::ffmpeg
