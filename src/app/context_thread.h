#pragma once
// The application context is built on a thread of its own with a large stack
// (8 MiB), joined before the application is built.
#include <cstddef>
#include <functional>

namespace brova::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
inline constexpr int kContextFailureExitCode = 101;

// Runs `work` on a new thread with an 8 MiB stack and waits for it. When the
// thread cannot be started, or `work` throws, a line goes to standard error
// and the process ends with exit code 101.
void run_on_context_thread(const std::function<void()>& work);

}  // namespace brova::app
