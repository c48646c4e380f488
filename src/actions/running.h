#pragma once
// The count of file-manager actions in flight. An action raises it when it starts
// and lowers it when its job has ended; the program started only for actions
// ends once the count is back at zero and nothing else keeps it open. A
// reveal asked for by a click on a result counts as work in flight too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace brova::actions {

class Running {
 public:
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Saturates at the largest count.
  void increase() {
    std::lock_guard lock(mutex_);
    if (count_ != std::numeric_limits<std::size_t>::max()) ++count_;
  }
  // The count after lowering it (never below zero).
  std::size_t decrease() {
    std::lock_guard lock(mutex_);
    if (count_ > 0) --count_;
    return count_;
  }

  // An action of this process failed: a program started only for actions
  // then ends with a non-zero code.
  void note_failure() {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  bool any_failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

  // A result notification that a click acts on, and until when it is worth
  // waiting for that click before the program ends.
  struct OpenResult {
    std::uint32_t id;
    std::chrono::steady_clock::time_point until;
  };
  void add_open_result(OpenResult result) {
    std::lock_guard lock(mutex_);
    open_results_.push_back(result);
  }
  std::vector<OpenResult> take_open_results() {
    std::lock_guard lock(mutex_);
    return std::exchange(open_results_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  bool failed_ = false;
  std::vector<OpenResult> open_results_;
};

}  // namespace brova::actions
