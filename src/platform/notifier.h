#pragma once
// Desktop notifications: a title, a body, optional buttons, and extras that
// stay in this process (never sent to the notification server) and come back
// to the click handler when the user clicks the notification or a button.
// Only notifications shown by this process reach the handler, so an extra
// such as a path to reveal is always one the program chose itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brova::platform {

struct NotificationButton {
  std::string action;  // handed to the click handler
  std::string label;
};

struct DesktopNotification {
  std::string title;
  std::string body;
  std::vector<NotificationButton> buttons;
  std::map<std::string, std::string> extras;
  // A registered action type whose buttons follow `buttons`; empty for none.
  std::string action_type = {};
  // The id of an earlier notification that this one takes the place of; 0 for none.
  std::uint32_t replaces = 0;
};

// The extra naming a file that a click on the notification's body reveals.
inline constexpr std::string_view kRevealExtra = "reveal";

// A click on the notification's body has the action "default".
inline constexpr std::string_view kDefaultAction = "default";
using NotificationClick =
    std::function<void(std::string_view action, const std::map<std::string, std::string>& extras)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notification; its id, or why it could not be shown.
  virtual Result<std::uint32_t> show(DesktopNotification notification) = 0;
  // Names a set of buttons that later notifications show by that name; a
  // second registration of the name replaces its buttons.
  virtual Status<> register_action_type(std::string type, std::vector<NotificationButton> buttons) = 0;
  // One handler (a later call replaces it); it runs on the thread of the
  // main event loop.
  virtual void set_click_handler(NotificationClick handler) = 0;
  // Returns once the notification with this id, shown with extras or
  // buttons, is closed (by the user, a click or its expiry) or `until` has
  // come; at once for any other id, or when the notifier cannot tell.
  virtual void wait_closed(std::uint32_t id, std::chrono::steady_clock::time_point until) {
    (void)id;
    (void)until;
  }
};

// org.freedesktop.Notifications on the session bus. Construct it on the
// thread that runs the main event loop: clicks arrive through that loop. A
// missing bus or server makes `show` fail; nothing else notices.
std::shared_ptr<Notifier> session_bus_notifier();

}  // namespace brova::platform
