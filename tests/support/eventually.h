#pragma once
// Waiting for a condition that nothing announces (a file appearing, a worker
// going idle): polls instead of sleeping a fixed time.
#include <chrono>
#include <functional>
#include <thread>

namespace brova::testing {

// Polls `condition` until it holds or `timeout` passes (generous for loaded machines).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace brova::testing
