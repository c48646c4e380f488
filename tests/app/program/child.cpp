/*
 * Starts a program with its output going to two files, and polls until it ends. The first wait_for
 * that finds the child over stores its status, and later calls use that instead of the pid, which
 * the system may have given to another process by then. running() goes through wait_for, so it can
 * be the call that collects the child.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace brova::testing {

namespace {

std::vector<std::string> build_environment(const Environment& environment) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // A name to be replaced is dropped here and added with its new value below, so the old entry
    // does not stay beside it.
    bool removed = environment.set.count(name) > 0;
    for (const auto& gone : environment.unset) removed = removed || gone == name;
    if (!removed) out.push_back(text);
  }
  for (const auto& [name, value] : environment.set) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into `texts`, which must outlive them unchanged. The null marks the end of the
// list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const Environment& environment,
             const std::filesystem::path& out_dir, const std::string& name)
    : out_path_(out_dir / (name + ".out")), err_path_(out_dir / (name + ".err")) {
  auto args = argv;
  auto env = build_environment(environment);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // After a failed start pid_ stays -1, and wait_for answers -1 at once.
  if (posix_spawn(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env_pointers.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (running()) kill();
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
  if (status_) return status_;
  if (pid_ <= 0) return -1;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return status_;
    }
    // Checked after waitpid, so a limit of zero still looks once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Child::running() { return pid_ > 0 && !wait_for(std::chrono::milliseconds(0)); }

void Child::kill() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  // Waits so that the killed child is collected and its status stored.
  wait_for(std::chrono::seconds(30));
}

void Child::send_signal(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::string Child::out() const { return read_file(out_path_); }
std::string Child::err() const { return read_file(err_path_); }

}  // namespace brova::testing
