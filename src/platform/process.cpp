#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "core/runtime.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace brova::platform {
namespace {

std::string system_text(int error) { return std::strerror(error); }

// Called directly: this glibc declares these without C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_pidfd_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err("pipe: " + system_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Records the child writes to the status pipe before exec.
struct ChildStatus {
  char kind;  // 'W': not tied to our life (runs anyway), 'E': exec failed
  int error;
};

void write_status(int fd, char kind, int error) {
  ChildStatus status{kind, error};
  // Nothing useful can be done in the child if this write fails.
  [[maybe_unused]] auto written = ::write(fd, &status, sizeof status);
}

// What the child needs until exec, prepared by the parent.
struct ChildSetup {
  pid_t parent;
  int in_fd, out_fd, err_fd, status_fd;
  const char* program;
  char* const* argv;
  char* const* envp;
};

// Between the start and exec: only system calls that touch nothing but the
// child's own stack (it runs in our memory, see start_child).
[[noreturn]] void run_child(const ChildSetup& setup) {
  const int status_fd = setup.status_fd;
  // A handler of ours run by the child would run on our memory; exec would
  // reset it anyway. Ignored signals stay ignored across exec, except
  // SIGPIPE, which only we ignore.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
    if (current.sa_handler == SIG_DFL) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(sig, &fallback, nullptr);
  }
  ::setpgid(0, 0);
  // The counterpart of a kill-on-close job object. It fires when the thread
  // that started it ends, which is why one long-lived thread starts everything.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) write_status(status_fd, 'W', errno);
  if (::getppid() != setup.parent) ::_exit(127);  // the parent died before prctl took hold
  if (::dup2(setup.in_fd, 0) < 0 || ::dup2(setup.out_fd, 1) < 0 || ::dup2(setup.err_fd, 2) < 0) {
    write_status(status_fd, 'E', errno);
    ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(setup.program, setup.argv, setup.envp);
  write_status(status_fd, 'E', errno);
  ::_exit(127);
}

int child_entry(void* setup) { run_child(*static_cast<const ChildSetup*>(setup)); }

// Starts the child. It shares our memory and we wait, as vfork does, until
// it has called exec or exited: a fork would first copy the page tables of
// this whole program (the web view's included) and then fault on every page
// either side writes, a cost paid at every tool run, and by the runs that
// start side by side one after another. The thread sanitizer cannot follow
// a child in our memory; its builds fork.
pid_t start_child(ChildSetup& setup) {
#if defined(__SANITIZE_THREAD__)
  pid_t pid = ::fork();
  if (pid == 0) run_child(setup);
  return pid;
#else
  constexpr std::size_t kStackBytes = 64 * 1024;
  auto stack = std::make_unique<std::byte[]>(kStackBytes);
  const auto top = (reinterpret_cast<std::uintptr_t>(stack.get()) + kStackBytes) & ~std::uintptr_t{15};
  // No handler of ours may run in the child before it has reset them all.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::clone(child_entry, reinterpret_cast<void*>(top), CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
#endif
}

// Cuts one output stream into chunks: each read as it came, or lines.
class OutputCutter {
 public:
  explicit OutputCutter(OutputFraming framing) : framing_(framing) {}

  template <class Emit>
  void feed(const char* data, std::size_t size, Emit&& emit) {
    if (framing_ == OutputFraming::reads) {
      emit(std::string(data, size));
      return;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n' || data[i] == '\r') {
        pending_.append(data + start, i + 1 - start);
        emit(std::move(pending_));
        pending_.clear();
        start = i + 1;
      }
    }
    pending_.append(data + start, size - start);
  }
  template <class Emit>
  void finish(Emit&& emit) {
    if (!pending_.empty()) emit(std::move(pending_));
    pending_.clear();
  }

 private:
  OutputFraming framing_;
  std::string pending_;  // lines only: the unterminated end
};

// A child writing many small pieces (ffmpeg writes raw samples packet by
// packet: 180,000 writes of 320 bytes per hour of sound) would wake this
// thread for each one, which slows the child by a third. When a read that did
// not fill the buffer comes hard on the heels of the one before, the thread
// waits this long, so the pieces gather in the pipe (enlarged to
// kStdoutPipeBytes) and come in a few large reads. A lone write (a progress
// block, a JSON answer) is delivered at once, and a full read is followed at
// once by the next, so neither latency nor throughput suffers.
constexpr auto kGatherPause = std::chrono::milliseconds(2);
constexpr int kStdoutPipeBytes = 1 << 20;
constexpr std::size_t kReadBytes = 64 * 1024;

// Reads both pipes until they close, then reaps the child.
void read_child(pid_t pid, UniqueFd out, UniqueFd err, OutputFraming framing, ProcessEvents events) {
  set_thread_name("brova-proc-io");
  OutputCutter out_cutter(framing);
  OutputCutter err_cutter(framing);
  auto send_out = [&](std::string bytes) { events->send(StdoutChunk{std::move(bytes)}); };
  auto send_err = [&](std::string bytes) { events->send(StderrChunk{std::move(bytes)}); };
  std::string buffer(kReadBytes, '\0');
  auto last_read = std::chrono::steady_clock::now() - std::chrono::hours(1);
  while (out || err) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      events->send(ProcessFailure{"poll: " + system_text(errno)});
      break;
    }
    bool short_read = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      UniqueFd& fd = i == 0 ? out : err;
      OutputCutter& cutter = i == 0 ? out_cutter : err_cutter;
      ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) events->send(ProcessFailure{"read: " + system_text(errno)});
      if (got <= 0) {
        fd.reset();
        if (i == 0)
          cutter.finish(send_out);
        else
          cutter.finish(send_err);
        continue;
      }
      if (static_cast<std::size_t>(got) < buffer.size()) short_read = true;
      if (i == 0)
        cutter.feed(buffer.data(), static_cast<std::size_t>(got), send_out);
      else
        cutter.feed(buffer.data(), static_cast<std::size_t>(got), send_err);
    }
    if (short_read) {
      if (std::chrono::steady_clock::now() - last_read < kGatherPause) std::this_thread::sleep_for(kGatherPause);
      last_read = std::chrono::steady_clock::now();
    }
  }
  out_cutter.finish(send_out);
  err_cutter.finish(send_err);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) {
    events->send(ProcessFailure{"waitpid: " + system_text(errno)});
  } else {
    std::optional<int> code;
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    events->send(ProcessExit{code});
  }
  events->close();
}

// The null-terminated array of pointers into `texts` that exec takes.
std::vector<char*> exec_array(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

Result<StartedProcess> start_and_exec(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, ProcessOptions options) {
  // Everything the child needs is prepared before it starts.
  std::string program_text = program.string();
  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program_text);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = exec_array(argv_text);
  // Our own copy of the environment: the child reads it in our memory, where
  // another thread could be changing the live one.
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry) env_text.emplace_back(*entry);
  std::vector<char*> envp = exec_array(env_text);

  auto in = make_pipe();
  if (!in) return err(in.error());
  auto out = make_pipe();
  if (!out) return err(out.error());
  // Room for bulk output to gather (see read_child); the default size serves
  // when the system refuses.
  (void)::fcntl(out->read.get(), F_SETPIPE_SZ, kStdoutPipeBytes);
  auto errp = make_pipe();
  if (!errp) return err(errp.error());
  auto status = make_pipe();
  if (!status) return err(status.error());

  ChildSetup setup{::getpid(), in->read.get(), out->write.get(), errp->write.get(), status->write.get(),
                   program_text.c_str(), argv.data(), envp.data()};
  pid_t pid = start_child(setup);
  if (pid < 0) return err("clone: " + system_text(errno));
  in->read.reset();
  out->write.reset();
  errp->write.reset();
  status->write.reset();

  UniqueFd pidfd(open_pidfd(pid));
  int pidfd_error = errno;

  std::optional<std::string> containment_failure;
  std::optional<int> exec_error;
  ChildStatus record{};
  for (;;) {
    ssize_t got = ::read(status->read.get(), &record, sizeof record);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof record)) break;  // EOF: exec succeeded
    if (record.kind == 'W') containment_failure = "prctl(PR_SET_PDEATHSIG): " + system_text(record.error);
    if (record.kind == 'E') exec_error = record.error;
  }
  if (exec_error || !pidfd) {
    if (!exec_error) ::kill(pid, SIGKILL);
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    if (exec_error) return err(program_text + ": " + system_text(*exec_error));
    return err("pidfd_open: " + system_text(pidfd_error));
  }

  auto events = std::make_shared<Channel<ProcessEvent>>();
  std::thread(read_child, pid, std::move(out->read), std::move(errp->read), options.framing, events).detach();
  auto child = std::make_shared<ChildProcess>(static_cast<std::uint32_t>(pid), pidfd.release(),
                                              in->write.release());
  return StartedProcess{std::move(events), std::move(child), std::move(containment_failure)};
}

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  ProcessOptions options;
  std::promise<Result<StartedProcess>> reply;
};

// The one thread that starts children. It lives as long as the program: a
// child's death signal is tied to the thread that started it.
class SpawnerThread {
 public:
  SpawnerThread() {
    ::signal(SIGPIPE, SIG_IGN);  // writes to a dead child's pipe must fail, not kill us
    std::thread([this] {
      set_thread_name("brova-spawner");
      while (auto request = requests_.receive()) {
        request->reply.set_value(start_and_exec(request->program, request->args, request->options));
      }
    }).detach();
  }

  Result<StartedProcess> start(const std::filesystem::path& program,
                               const std::vector<std::string>& args, ProcessOptions options) {
    SpawnRequest request{program, args, options, {}};
    auto reply = request.reply.get_future();
    if (!requests_.send(std::move(request))) return err(std::string("spawner stopped"));
    return reply.get();
  }

 private:
  Channel<SpawnRequest> requests_;
};

SpawnerThread& spawner() {
  // Never destroyed: its thread must outlive every child.
  static auto* instance = new SpawnerThread();
  return *instance;
}

}  // namespace

ChildProcess::ChildProcess(std::uint32_t pid, int pidfd, int stdin_fd)
    : pid_(pid), pidfd_(pidfd), stdin_fd_(stdin_fd) {}

ChildProcess::~ChildProcess() = default;

Status<> ChildProcess::kill() {
  if (send_pidfd_signal(pidfd_.get(), SIGKILL) != 0) {
    return err("kill: " + system_text(errno));
  }
  // A pidfd turns readable once its process has ended.
  pollfd fd{pidfd_.get(), POLLIN, 0};
  while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
  }
  return ok_unit();
}

Status<> ChildProcess::write_stdin(std::string_view bytes) {
  std::lock_guard lock(stdin_mutex_);
  if (!stdin_fd_) return err(std::string("standard input closed"));
  while (!bytes.empty()) {
    ssize_t wrote = ::write(stdin_fd_.get(), bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return err("write: " + system_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return ok_unit();
}

void ChildProcess::close_stdin() {
  std::lock_guard lock(stdin_mutex_);
  stdin_fd_.reset();
}

Result<StartedProcess> start_process(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, ProcessOptions options) {
  if (!program.is_absolute()) return err("not an absolute program path: " + program.string());
  return spawner().start(program, args, options);
}

Result<std::filesystem::path> program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("/proc/self/exe: " + ec.message());
  return exe.parent_path();
}

}  // namespace brova::platform
