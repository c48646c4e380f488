#pragma once
// The count of file-manager actions in flight. An action raises it when it starts
// and lowers it when its job has ended; the program started only for actions
// ends once the count is back at zero and nothing else keeps it open.
#include <cstddef>
#include <limits>
#include <mutex>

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

 private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
};

}  // namespace brova::actions
