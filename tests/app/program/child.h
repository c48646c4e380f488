#pragma once
// A child process for tests of whole programs: its own environment, its
// output in files, a wait with a time limit, and a kill on destruction.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brova::testing {

struct Environment {
  std::map<std::string, std::string> set;  // added or replaced
  std::vector<std::string> unset;          // removed
};

class Child {
 public:
  // Starts `argv` (argv[0] is the program path); standard output and error
  // go to `out_dir`/<name>.out and .err.
  Child(const std::vector<std::string>& argv, const Environment& environment,
        const std::filesystem::path& out_dir, const std::string& name);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool started() const { return pid_ > 0; }
  // The exit code once the child has ended within `limit` (-1 for a death by
  // signal), or nothing when it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  bool running();
  void kill();
  // Sends `signal` without waiting.
  void send_signal(int signal);

  std::string out() const;
  std::string err() const;

 private:
  int pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// Polls `condition` every 50 ms until it holds or `limit` passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace brova::testing
