#pragma once
// A notifier that records what it shows and the action types registered
// with it, and hands a test's clicks to the installed handler as the
// notification server would.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/notifier.h"
#include "support/eventually.h"

namespace brova::testing {

class RecordingNotifier final : public platform::Notifier {
 public:
  // Ids count from 1; a notification that replaces another keeps its id.
  // One shown with extras or buttons stays open until close().
  Result<std::uint32_t> show(platform::DesktopNotification notification) override {
    std::lock_guard lock(mutex_);
    const auto id = notification.replaces ? notification.replaces : ++next_id_;
    if (!notification.extras.empty() || !notification.buttons.empty())
      open_.insert(id);
    else
      open_.erase(id);
    shown_.push_back(std::move(notification));
    ids_.push_back(id);
    return id;
  }
  void wait_closed(std::uint32_t id, std::chrono::steady_clock::time_point until) override {
    std::unique_lock lock(mutex_);
    ++waits_;
    closed_.notify_all();
    closed_.wait_until(lock, until, [&] { return !open_.contains(id); });
  }
  // As the server does when the user dismisses it or it expires.
  void close(std::uint32_t id) {
    {
      std::lock_guard lock(mutex_);
      open_.erase(id);
    }
    closed_.notify_all();
  }
  // The id each shown notification got, in order.
  std::vector<std::uint32_t> ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  // Whether someone waits in wait_closed, or has.
  bool wait_for_a_wait() {
    std::unique_lock lock(mutex_);
    return closed_.wait_for(lock, std::chrono::seconds(60), [&] { return waits_ > 0; });
  }
  Status<> register_action_type(std::string type, std::vector<platform::NotificationButton> buttons) override {
    std::lock_guard lock(mutex_);
    action_types_[std::move(type)] = std::move(buttons);
    return ok_unit();
  }
  void set_click_handler(platform::NotificationClick handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<platform::DesktopNotification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::map<std::string, std::vector<platform::NotificationButton>> action_types() const {
    std::lock_guard lock(mutex_);
    return action_types_;
  }
  bool wait_for_count(std::size_t count) const {
    return eventually([&] { return shown().size() >= count; });
  }
  // False when no handler is installed.
  bool click(std::string_view action, const std::map<std::string, std::string>& extras) {
    platform::NotificationClick handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (!handler) return false;
    handler(action, extras);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable closed_;
  std::uint32_t next_id_ = 0;
  std::set<std::uint32_t> open_;
  int waits_ = 0;
  std::vector<std::uint32_t> ids_;
  std::vector<platform::DesktopNotification> shown_;
  std::map<std::string, std::vector<platform::NotificationButton>> action_types_;
  platform::NotificationClick handler_;
};

}  // namespace brova::testing
