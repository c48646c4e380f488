#pragma once
// The developer harness's shell: no window. Events are printed as JSON lines
// the moment they are emitted; main-thread work queues for the harness's own
// loop, the way the real shell queues it for the GTK loop.
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

#include "core/channel.h"
#include "core/shell.h"

namespace brova::dev {

class HarnessShell : public Shell {
 public:
  explicit HarnessShell(std::FILE* out) : out_(out) {}

  void emit(std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> work) override;
  void request_exit(std::optional<int> code) override;

  // Prints one line at once (events and the final answer share the lock).
  void print_line(const std::string& line);

  // The harness loop: runs queued main-thread work until `done()` holds or
  // `deadline` passes. Returns false on timeout.
  template <class Done, class Clock, class Duration>
  bool run_until(Done done, std::chrono::time_point<Clock, Duration> deadline) {
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      if (auto work = main_work_.receive_for(std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(100))))
        (*work)();
    }
    return true;
  }

  std::optional<int> exit_requested() const;

 private:
  std::FILE* out_;
  std::mutex print_mutex_;
  Channel<std::function<void()>> main_work_;
  mutable std::mutex exit_mutex_;
  bool exit_requested_ = false;
  std::optional<int> exit_code_;
};

}  // namespace brova::dev
