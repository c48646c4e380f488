#pragma once
// Events delivered in the order of the state changes they report.
//
// An owner changes its state under its own lock and posts the event there,
// so the post order is the change order. Delivery happens after the owner's
// lock is released: whoever calls deliver_posted first becomes the single
// deliverer and hands out every posted event in post order; other callers
// wait until the events posted before their call are out. So an event never
// overtakes an older one, a slow receiver never runs under the owner's lock,
// and once deliver_posted returns, the caller's own event has been delivered.
//
//   {
//     std::lock_guard lock(owner_mutex);
//     change_state();
//     events.post(make_event());
//   }
//   events.deliver_posted([&](const Event& event) { send(event); });
//
// A receiver may post and call deliver_posted again (it returns at once; the
// running delivery picks the new event up). Every owner passes the same kind
// of receiver on each call.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace brova {

template <class Event>
class OrderedEvents {
 public:
  // Call with the owner's lock held, right where the state changes.
  void post(Event event) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(event));
    ++posted_;
  }

  // Call without the owner's lock. Returns once every event posted before
  // the call has been handed to a receiver.
  template <class Receiver>
  void deliver_posted(Receiver&& receive) {
    std::unique_lock lock(mutex_);
    if (delivering_ && deliverer_ == std::this_thread::get_id()) return;
    const std::uint64_t target = posted_;
    while (delivered_ < target) {
      if (delivering_) {
        done_.wait(lock);
        continue;
      }
      delivering_ = true;
      deliverer_ = std::this_thread::get_id();
      try {
        while (!pending_.empty()) {
          Event event = std::move(pending_.front());
          pending_.pop_front();
          lock.unlock();
          receive(event);
          lock.lock();
          ++delivered_;
          done_.notify_all();
        }
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        ++delivered_;  // the event that threw is out; the others wait for the next caller
        delivering_ = false;
        deliverer_ = {};
        done_.notify_all();
        throw;
      }
      delivering_ = false;
      deliverer_ = {};
      done_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Event> pending_;
  std::uint64_t posted_ = 0;
  std::uint64_t delivered_ = 0;
  bool delivering_ = false;
  std::thread::id deliverer_;
};

}  // namespace brova
