#pragma once
// The program's run time for work off the main thread. Plain threads: every
// spawned task gets its own thread, so a task that waits for a job never
// starves another; blocking work (dialogs, scans) goes to the same kind of
// thread but is counted apart so shutdown can report it.
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace brova {

class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Runs `task` on a new thread named `name` (at most 15 characters are kept).
  // Returns false once the run time is shutting down.
  bool spawn(std::function<void()> task, std::string name = "brova-task");
  bool spawn_blocking(std::function<void()> task, std::string name = "brova-blocking");

  // Refuses new tasks and waits for the running ones to end.
  void shutdown();

  // Threads that have not finished yet.
  std::size_t running() const;

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void reap_locked();

  mutable std::mutex mutex_;
  std::list<Worker> workers_;
  bool closing_ = false;
};

// Names the calling thread (visible in debuggers and /proc).
void set_thread_name(const std::string& name);

}  // namespace brova
