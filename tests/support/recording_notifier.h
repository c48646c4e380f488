#pragma once
// A notifier that records what it shows and the action types registered
// with it, and hands a test's clicks to the installed handler as the
// notification server would.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notifier.h"
#include "support/eventually.h"

namespace brova::testing {

class RecordingNotifier final : public platform::Notifier {
 public:
  Result<std::uint32_t> show(platform::DesktopNotification notification) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(std::move(notification));
    return static_cast<std::uint32_t>(shown_.size());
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
  std::vector<platform::DesktopNotification> shown_;
  std::map<std::string, std::vector<platform::NotificationButton>> action_types_;
  platform::NotificationClick handler_;
};

}  // namespace brova::testing
