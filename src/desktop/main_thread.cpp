/*
 * Collects functions from any thread and runs them from a GLib idle source. post_to_main adds a
 * source only when none is pending, and drain_main_queue empties the queue before removing itself.
 */
#include "desktop/main_thread.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace brova::desktop {
namespace {

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool scheduled = false;
};

MainQueue& main_queue() {
  static MainQueue queue;
  return queue;
}

std::atomic<std::thread::id> main_thread_id{};

gboolean drain_main_queue(gpointer) {
  MainQueue& queue = main_queue();
  while (true) {
    std::function<void()> next;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.work.empty()) {
        // Cleared under the same lock as the empty check: a post at this moment is either seen
        // here or schedules a new source, so no work is stranded.
        queue.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      next = std::move(queue.work.front());
      queue.work.pop_front();
    }
    // Runs without the lock, so the work may itself call post_to_main; the mutex is not recursive.
    next();
  }
}

}  // namespace

void post_to_main(std::function<void()> work) {
  MainQueue& queue = main_queue();
  std::lock_guard lock(queue.mutex);
  queue.work.push_back(std::move(work));
  if (!queue.scheduled) {
    queue.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
  }
}

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool is_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

}  // namespace brova::desktop
