/*
 * Starts the tools from one folder, kills them on demand or when a time limit passes, and logs
 * failed runs. A runner from ffmpeg_runner leads to spawn_sidecar, which rewrites the arguments
 * and starts the process; spawn_into_slot then gives the child to a slot and the event stream to
 * the caller. run_process drains that stream on the calling thread while a detached thread waits
 * for the limit. The two meet in the slot, whose mutex guards both the children and the cancelled
 * flag.
 */
#include "ffmpeg/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/channel.h"
#include "files/free_path.h"
#include "files/read_open.h"
#include "files/temp_folder.h"
#include "platform/folders.h"
#include "platform/read_at.h"

namespace brova::ffmpeg {
namespace fs = std::filesystem;

// A managed ToolFolder wins over the program's own folder, and its path is returned unchecked.
Result<fs::path> tool_folder(const AppHandle& app) {
  if (auto folder = app->try_state<ToolFolder>()) return folder->dir;
  return platform::program_dir();
}

// The folder is resolved once, here. A failure becomes an empty path, which spawn_sidecar turns
// into an error at each start, so making a runner does not itself report one.
FfmpegRunner ffmpeg_runner(const AppHandle& app) {
  LogFn log = [](std::string_view label, const ToolArgs& args, std::string_view text) {
    ffmpeg_log(label, args, text);
  };
  auto folder = tool_folder(app);
  // The context takes a copy of `log`, because the same function is moved into the runner below.
  SidecarContext context{folder ? *folder : fs::path(), log};
  SpawnFn spawn = [context = std::move(context)](std::string_view program, const ToolArgs& args) {
    return spawn_sidecar(context, program, args);
  };
  return FfmpegRunner{std::make_shared<const SpawnFn>(std::move(spawn)),
                      std::make_shared<const LogFn>(std::move(log))};
}

// Twelve bytes are enough for the "RIFF" tag, four bytes of size and the "WAVE" tag. A failed read
// (negative) gives an empty string, a short file gives what it has.
std::string read_head(int fd) {
  char buffer[12];
  const ssize_t got = platform::read_at(fd, buffer, sizeof buffer, 0);
  return std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
}

std::string read_file_head(const fs::path& path) {
  auto looked = files::look_up_file(path);
  // The type is checked on the looked-up handle before anything is opened for reading, since
  // opening a FIFO could block until a writer comes.
  if (!looked || !S_ISREG(looked->status.st_mode)) return {};
  auto fd = files::open_looked_up(looked->handle.get());
  return fd ? read_head(fd->get()) : std::string();
}

namespace {

bool is_wav_file(const std::string& value) {
  // Only a regular file is sniffed; folders, FIFOs and devices are left alone.
  const std::string head = read_file_head(value);
  // The size test comes first: a shorter head cannot be a WAV header, and compare at offset 8
  // would throw on a string of fewer than 8 bytes.
  return head.size() == 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0;
}

bool is_pipe_input(const std::string& value) {
  return value.starts_with("\\\\.\\") || (value.size() > 4 && value.starts_with("pipe:"));
}

// Stops one short of the end so that args[i + 1] exists; a trailing "-i" without a value therefore
// counts as no input.
bool reads_standard_input(const ToolArgs& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& input = args[i + 1];
    if (args[i] == "-i" && (input == "-" || input == "pipe:" || input == "pipe:0")) return true;
  }
  return false;
}

}  // namespace

// {"-i", "a.wav"} becomes {"-f", "wav", "-i", "a.wav"} when a.wav has a WAV header. The other
// arguments keep their order, and a file that cannot be read is passed on undeclared.
ToolArgs prepare_sidecar_args(const ToolArgs& args) {
  ToolArgs out;
  out.reserve(args.size() + 2);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Looks at the last two arguments already written: with "-f", "s16le" just before "-i", the
    // caller's format stands and no second one is added.
    bool declared_format = out.size() >= 2 && out[out.size() - 2] == "-f";
    // The cheap tests come first, so the file is opened only for an "-i" with a value, no declared
    // format and no pipe.
    if (arg == "-i" && i + 1 < args.size() && !declared_format && !is_pipe_input(args[i + 1]) &&
        is_wav_file(args[i + 1])) {
      out.push_back("-f");
      out.push_back("wav");
    }
    out.push_back(arg);
  }
  return out;
}

ToolArgs without_keyboard(std::string_view program, ToolArgs args) {
  if (program != "ffmpeg" || reads_standard_input(args) || std::ranges::find(args, "-nostdin") != args.end())
    return args;
  args.insert(args.begin(), "-nostdin");
  return args;
}

Result<SpawnedTool> spawn_sidecar(const SidecarContext& context, std::string_view program,
                                  const ToolArgs& args) {
  // The WAV declaration goes in first and "-nostdin" is then put at the very front, so it cannot
  // come between "-f" and its value.
  ToolArgs prepared = without_keyboard(program, prepare_sidecar_args(args));
  if (context.tool_dir.empty()) return err(std::string("no se encontró la carpeta del programa"));
  auto started = platform::start_process(context.tool_dir / program, prepared);
  if (!started) return err(started.error());
  // A containment failure is logged but does not fail the start: the tool is already running and
  // is returned as usual.
  if (started->containment_failure && context.logger) {
    context.logger(program, {}, fmt::format("[brova] sin Job Object: {}", *started->containment_failure));
  }
  return SpawnedTool{std::move(started->events), std::move(started->child)};
}

namespace {

// Rotation and append happen under one lock: two threads rotating at once
// could otherwise lose entries.
std::mutex& tool_log_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Control characters written visibly ("\n", "\x1b"), so that a file name
// holding a line break cannot start a forged entry. `keep_line_feeds` keeps
// the line breaks of a tool's output.
std::string escape_controls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable; tabs pass too.
    if ((byte >= 0x20 && byte != 0x7f) || (c == '\n' && keep_line_feeds) || c == '\t') {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += fmt::format("\\x{:02x}", byte);
    }
  }
  return out;
}

// An entry is a header line, "--- 1700000000 ffprobe -v error a.mp4", then the output and a
// closing line feed. Arguments are joined by single spaces without quoting, so a space inside a
// name looks like a separator.
std::string log_entry(std::string_view label, const ToolArgs& args, std::string_view text) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  if (seconds < 0) seconds = 0;
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) joined += ' ';
    joined += args[i];
  }
  // The tool repeats its arguments (file names) in its output: those get
  // their line breaks escaped there too; the output's own lines stay.
  std::string output = lossy_utf8(text);
  // Only arguments with a line break need this step; it also means `plain` is not empty, so the
  // search below moves forward at each turn.
  for (const auto& arg : args) {
    if (arg.find_first_of("\n\r") == std::string::npos) continue;
    const std::string escaped = escape_controls(lossy_utf8(arg), false);
    const std::string plain = lossy_utf8(arg);
    // The search resumes after the replacement, so text just written is not scanned again.
    for (auto at = output.find(plain); at != std::string::npos; at = output.find(plain, at + escaped.size()))
      output.replace(at, plain.size(), escaped);
  }
  // Output goes through the escaping a second time here without harm: the backslashes written
  // above are printable and pass unchanged.
  return fmt::format("--- {} {} {}\n{}\n", seconds, escape_controls(label, false),
                     escape_controls(lossy_utf8(joined), false), escape_controls(output, true));
}

}  // namespace

void append_tool_log(const fs::path& logs_dir, std::string_view label, const ToolArgs& args,
                     std::string_view text) {
  // Built before the lock is taken, so other threads wait only for the file work.
  std::string entry = log_entry(label, args, text);
  std::lock_guard lock(tool_log_mutex());
  std::error_code ec;
  fs::path log = logs_dir / "ffmpeg.log";
  // A log that does not exist yet sets `ec`, which skips the rotation; the open below then creates
  // it.
  auto size = fs::file_size(log, ec);
  if (!ec && size > kToolLogRotateBytes) {
    // Replaces an earlier old log, so at most two files are kept. If the rename fails the entry is
    // dropped, which keeps the full log from growing further.
    fs::rename(log, logs_dir / "ffmpeg.old.log", ec);
    if (ec) return;
  }
  // The log holds paths and arguments: readable by this user only.
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string_view rest = entry;
  while (!rest.empty()) {
    // A write may take just part of the entry, so the loop goes on with the rest; an interrupted
    // write is repeated, and any other failure ends the entry where it stands.
    ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  ::close(fd);
}

void ffmpeg_log(std::string_view label, const ToolArgs& args, std::string_view text) {
  // Through the folder opened: a part of its name swapped for a link
  // meanwhile leads nowhere else.
  auto dir = platform::open_own_folder(platform::OwnBase::data, "logs");
  if (!dir) return;
  if (const auto reached = files::descriptor_path(dir->fd.get())) append_tool_log(*reached, label, args, text);
}

// The stream is returned even when the slot was cancelled and the child killed, so the caller
// drains it the same way in both cases.
Result<ProcessEvents> spawn_into_slot(const FfmpegRunner& runner, std::string_view program,
                                      const ToolArgs& args, const ChildSlotRef& slot) {
  auto spawned = runner.spawn(program, args);
  if (!spawned) return err(spawned.error());
  std::lock_guard lock(slot->mutex);
  // Deciding and killing under the lock: a cancel either sees the child in
  // the slot or finds the slot already cancelled here. None escapes.
  if (slot->cancelled) {
    (void)spawned->child->kill();
  } else {
    slot->children.push_back(std::move(spawned->child));
  }
  return std::move(spawned->events);
}

namespace {

// The children are swapped out under the lock and killed after it is released, so a slow kill does
// not block threads that use the slot. The local vector keeps the handles alive until then.
void kill_children(const ChildSlotRef& slot, bool cancel) {
  std::vector<std::shared_ptr<platform::ChildProcess>> children;
  {
    std::lock_guard lock(slot->mutex);
    if (cancel) slot->cancelled = true;
    children.swap(slot->children);
  }
  for (const auto& child : children) (void)child->kill();
}

}  // namespace

void kill_slot_child(const ChildSlotRef& slot) { kill_children(slot, true); }

void stop_slot_children(const ChildSlotRef& slot) { kill_children(slot, false); }

// Releases the handles without killing, so it belongs after the event stream has ended; a later
// kill_slot_child then finds nothing to kill.
void clear_slot_child(const ChildSlotRef& slot) {
  std::lock_guard lock(slot->mutex);
  slot->children.clear();
}

bool slot_cancelled(const ChildSlotRef& slot) {
  std::lock_guard lock(slot->mutex);
  return slot->cancelled;
}

namespace {

// Waits for the stop message at most `limit`; kills the run when it passes.
void run_timeout_watch(std::chrono::nanoseconds limit, ChildSlotRef slot,
                       std::shared_ptr<Channel<Unit>> stop) {
  // Far-future limits would overflow the clock arithmetic of the wait.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 10);
  // Ten years of 365 days stand in for any longer limit.
  if (limit > kLongest) limit = kLongest;
  auto message = stop->receive_for(limit);
  // No message on an open channel means the limit passed. The kill marks the slot cancelled, which
  // is how run_process learns of the timeout.
  if (!message && !stop->closed()) kill_slot_child(slot);
}

}  // namespace

Result<RunOutput> run_process(const RunSpec& spec) {
  auto slot = new_child_slot();
  auto events = spawn_into_slot(spec.runner, spec.program, spec.args, slot);
  // Returning before the watch thread starts leaves no thread behind for a tool that did not
  // start.
  if (!events) return err(events.error());
  auto stop = std::make_shared<Channel<Unit>>();
  // The thread is detached and may outlive this call, so it gets the limit by value and shared
  // ownership of the slot and the channel, nothing that refers to `spec`.
  std::thread(run_timeout_watch, spec.limit, slot, stop).detach();

  RunOutput output;
  output.stdout_bytes.reserve(spec.stdout_reserve);
  std::string errors;
  // Draining the stream is what waits for the tool; the loop ends when receive gives no more
  // events. Without an exit event exit_code stays empty, which the callers' comparison with 0
  // counts as a failure.
  while (auto event = (*events)->receive()) {
    if (auto* out = std::get_if<platform::StdoutChunk>(&*event)) {
      output.stdout_bytes += out->bytes;
    } else if (auto* chunk = std::get_if<platform::StderrChunk>(&*event)) {
      errors += chunk->bytes;
      // Trimming waits until the text passes twice the limit, so bytes are not shifted on each
      // chunk: with 65,536 it is cut back once it exceeds 131,072. tail_as_text makes the final
      // cut.
      if (errors.size() > 2 * spec.stderr_limit) errors.erase(0, errors.size() - spec.stderr_limit);
    } else if (auto* failure = std::get_if<platform::ProcessFailure>(&*event)) {
      errors += fmt::format("[brova] {}\n", failure->text);
    } else if (auto* exit = std::get_if<platform::ProcessExit>(&*event)) {
      output.exit_code = exit->code;
    }
  }
  output.stderr_text = tail_as_text(errors, spec.stderr_limit);
  stop->send(Unit{});
  clear_slot_child(slot);
  // The slot is private to this run, so a cancelled slot can only mean that the watch thread
  // fired.
  output.timed_out = slot_cancelled(slot);
  return output;
}

// Rounds toward zero: 1.9 ms reads as 1 ms.
std::string timed_out_text(std::chrono::nanoseconds limit) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return fmt::format("tiempo agotado ({} ms)", ms);
}

ToolArgs ProbeCommand::args() const {
  ToolArgs all = options;
  all.push_back(input.arg());
  return all;
}

Result<RunOutput> run_probe(std::chrono::nanoseconds limit, const FfmpegRunner& runner, const ProbeCommand& probe) {
  // The temporary argument list lives until run_process returns, as long as RunSpec's reference to
  // it is used.
  return run_process(RunSpec{limit, runner, "ffprobe", probe.args(), kStderrLimit});
}

Result<std::string, ProbeFailure> run_ffprobe(std::chrono::nanoseconds limit, const AppHandle& app,
                                              const ProbeCommand& probe) {
  auto runner = ffmpeg_runner(app);
  const ToolArgs args = probe.args();
  auto run = run_process(RunSpec{limit, runner, "ffprobe", args, kStderrLimit});
  if (!run) return Err{ProbeFailure{ProbeFailure::Kind::analysis_failed, run.error()}};
  // Checked before the exit code, because a killed run would otherwise be taken for a file that is
  // not media.
  if (run->timed_out) {
    runner.log("ffprobe (tiempo agotado)", args, run->stderr_text);
    return Err{ProbeFailure{ProbeFailure::Kind::analysis_failed, timed_out_text(limit)}};
  }
  if (run->exit_code != 0) {
    runner.log("ffprobe", args, run->stderr_text);
    return Err{ProbeFailure{ProbeFailure::Kind::not_media, {}}};
  }
  return lossy_utf8(run->stdout_bytes);
}

bool run_ffmpeg_capture(std::chrono::nanoseconds limit, const FfmpegRunner& runner,
                        const ToolArgs& args) {
  auto run = run_process(RunSpec{limit, runner, "ffmpeg", args, kStderrLimit});
  // An empty exit_code is not equal to 0, so a run with no reported exit is false too.
  return run && !run->timed_out && run->exit_code == 0;
}

Result<std::string> run_ffmpeg_preview(std::chrono::nanoseconds limit, const AppHandle& app,
                                       const ToolArgs& args, std::size_t stdout_reserve) {
  auto runner = ffmpeg_runner(app);
  auto run = run_process(RunSpec{limit, runner, "ffmpeg", args, kStderrLimit, stdout_reserve});
  if (!run) return err(run.error());
  if (run->timed_out) {
    runner.log("ffmpeg (vista previa)", args, run->stderr_text);
    return err(timed_out_text(limit));
  }
  if (run->exit_code != 0) {
    runner.log("ffmpeg (vista previa)", args, run->stderr_text);
    return err(std::string("ffmpeg falló"));
  }
  // Moved out, as the buffer may be large.
  return std::move(run->stdout_bytes);
}

}  // namespace brova::ffmpeg
