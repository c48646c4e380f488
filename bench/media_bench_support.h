#pragma once
// What the media benchmarks share: the plain tool run they compare against,
// and sample media made once with the build's ffmpeg and kept between runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace brova::bench {

inline const std::filesystem::path kBenchFolder = "/tmp/brova-bench";

// Runs argv and answers its exit code (-1 when it could not start or did not
// exit). Its standard output goes to /dev/null, or into a pipe that is read
// and dropped in 64 KiB reads.
inline int run_tool(const std::vector<std::string>& argv, bool into_pipe = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (into_pipe && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (into_pipe)
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (into_pipe) {
    ::close(fds[1]);
    std::string buffer(64 * 1024, '\0');
    while (spawned == 0 && ::read(fds[0], buffer.data(), buffer.size()) > 0) {
    }
    ::close(fds[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes `file` with the build's ffmpeg and these arguments (the output is
// added), unless an earlier run made it; a half-made file never takes its name.
inline void ensure_sample(const std::filesystem::path& file, const std::vector<std::string>& ffmpeg_args) {
  if (std::filesystem::exists(file)) return;
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::path part = file;
  part.replace_extension(".part" + file.extension().string());
  std::vector<std::string> argv{std::string(BROVA_BIN_DIR) + "/ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), ffmpeg_args.begin(), ffmpeg_args.end());
  argv.push_back(part.string());
  run_tool(argv);
  std::filesystem::rename(part, file);
}

}  // namespace brova::bench
