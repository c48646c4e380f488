/*
 * Collects emitted events in one list under a mutex; the getters return copies of it and wait_for
 * watches it through a condition variable. Each emit appends, calls the listener and then wakes
 * the waiters, so a waiting thread tests its predicate again after every event. An exit request is
 * only noted in two fields under the same mutex; nothing is ended.
 */
#pragma once
// A shell without a window: events are recorded (and optionally forwarded),
// main-thread work runs at once on the caller's thread.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/shell.h"

namespace brova {

struct RecordedEvent {
  std::string name;
  std::string payload_json;
};

class RecordingShell : public Shell {
 public:
  using Listener = std::function<void(const RecordedEvent&)>;

  explicit RecordingShell(Listener listener = {}) : listener_(std::move(listener)) {}

  void emit(std::string_view event, std::string payload_json) override {
    RecordedEvent recorded{std::string(event), std::move(payload_json)};
    {
      std::lock_guard lock(mutex_);
      events_.push_back(recorded);
      // Called with mutex_ held, so listener calls follow the order of the list. The mutex is not
      // recursive: a listener must not call emit, request_exit or the getters of this shell.
      if (listener_) listener_(recorded);
    }
    changed_.notify_all();
  }

  void run_on_main(std::function<void()> work) override { work(); }

  void request_exit(std::optional<int> code) override {
    std::lock_guard lock(mutex_);
    exit_requested_ = true;
    exit_code_ = code;
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

  // Waits until `predicate(events)` holds or `timeout` passes; returns whether it held.
  template <class Pred, class Duration>
  bool wait_for(Pred predicate, Duration timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep, so events recorded earlier count too. It
    // sees the live list under the lock and must not call the getters.
    return changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
  }

  bool exit_requested() const {
    std::lock_guard lock(mutex_);
    return exit_requested_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  Listener listener_;
  bool exit_requested_ = false;
  // Empty before a request and also after one without a code; exit_requested_ tells the two apart.
  std::optional<int> exit_code_;
};

}  // namespace brova
