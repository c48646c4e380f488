/*
 * Runs each task on a thread of its own and tracks the threads in a list under one mutex. A worker
 * marks itself done as its last step; the next spawn joins and removes the marked ones. Shutdown
 * first refuses new tasks, then joins what is left.
 */
#include "core/runtime.h"

#include <pthread.h>

#include <algorithm>

namespace brova {

void set_thread_name(const std::string& name) {
  // Linux allows 16 bytes with the terminator and rejects a longer name outright, so it is cut to
  // 15.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(std::function<void()> task, std::string name) {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  reap_locked();
  // List elements keep their address while others come and go, so the thread may hold a reference
  // to its entry.
  auto& worker = workers_.emplace_back();
  worker.thread = std::thread([this, &worker, task = std::move(task), name = std::move(name)] {
    set_thread_name(name);
    task();
    std::lock_guard done_lock(mutex_);
    worker.done = true;
  });
  return true;
}

bool Runtime::spawn_blocking(std::function<void()> task, std::string name) {
  return spawn(std::move(task), std::move(name));
}

void Runtime::reap_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Runtime::shutdown() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  // Join outside the lock: finishing workers take it to mark themselves done.
  for (;;) {
    std::thread next;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(workers_.begin(), workers_.end(),
                             [](const Worker& w) { return w.thread.joinable(); });
      if (it == workers_.end()) break;
      if (it->thread.get_id() == std::this_thread::get_id()) {
        it->thread.detach();
        continue;
      }
      // The emptied entry is no longer joinable, so the next search passes it over, yet it stays
      // in the list for its worker to mark.
      next = std::move(it->thread);
    }
    next.join();
  }
  std::lock_guard lock(mutex_);
  workers_.clear();
}

std::size_t Runtime::running() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& w : workers_) count += w.done ? 0 : 1;
  return count;
}

}  // namespace brova
