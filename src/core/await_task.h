#pragma once
// Running work as a task of the run time and waiting for its value, for
// callers that must not do the work on their own thread (a dialog on the
// blocking pool, an action's runner watched by its watcher).
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.h"

namespace brova {

enum class TaskPool { tasks, blocking };

// The work's value; nothing when the task ended abnormally (it threw) or the
// run time refused it (shutting down).
template <class Work>
auto run_and_wait(Runtime& runtime, TaskPool pool, std::string name, Work work)
    -> std::optional<decltype(work())> {
  using Value = decltype(work());
  auto promise = std::make_shared<std::promise<Value>>();
  auto future = promise->get_future();
  auto task = [promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  };
  const bool started = pool == TaskPool::blocking ? runtime.spawn_blocking(std::move(task), std::move(name))
                                                  : runtime.spawn(std::move(task), std::move(name));
  if (!started) return std::nullopt;
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace brova
