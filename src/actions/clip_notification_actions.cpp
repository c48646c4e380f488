/*
 * Turns clicks on desktop notifications into work. Setup reaches two free functions through a
 * small interface: one registers the saved-clip buttons, the other installs the click handler. A
 * click then enters on_notification_action, which offers it to on_clip_action first and goes on to
 * reveal a file only when that declines.
 */
#include "actions/clip_notification_actions.h"

#include <filesystem>

#include "actions/shell_actions.h"
#include "clips/clip_feedback.h"
#include "platform/notifier.h"

namespace brova::actions {
namespace {

class ClipNotificationActions final : public NotificationActions {
 public:
  // The call is qualified with actions:: because the plain name would find this member first, not
  // the free function.
  void register_clip_notification_actions(const AppHandle& app) override {
    (void)actions::register_clip_notification_actions(app);
  }
  void listen_clip_notification_actions(const AppHandle& app) override {
    actions::listen_clip_notification_actions(app);
  }
};

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload keeps a failed lookup from throwing; a relative path is refused before
  // the disk is asked.
  return path.is_absolute() && std::filesystem::is_regular_file(path, error) && !error;
}

}  // namespace

Status<> register_clip_notification_actions(const AppHandle& app) {
  return app->state<platform::Notifier>()->register_action_type(
      std::string(clips::kClipSavedActionType), clips::clip_notification_buttons(native_language()));
}

void listen_clip_notification_actions(const AppHandle& app) {
  // The app holds the notifier, which holds this handler, so a strong handle here would be a cycle
  // that keeps the app alive.
  std::weak_ptr<App> weak = app;
  app->state<platform::Notifier>()->set_click_handler(
      [weak](std::string_view action, const NotificationExtras& extras) {
        if (auto app = weak.lock()) on_notification_action(app, action, extras);
      });
}

bool on_clip_action(const AppHandle& app, std::string_view action, const NotificationExtras& extras) {
  ActionKind kind;
  if (action == clips::kClipDiscordAction)
    kind = Compress{std::string(kDiscordDestination)};
  else if (action == clips::kClipTrimAction)
    kind = Trim{};
  else
    return false;
  auto clip = extras.find(std::string(clips::kClipExtra));
  // Still counts as handled: false would send the caller on to its reveal step.
  if (clip == extras.end()) return true;
  std::filesystem::path path(clip->second);
  // The extra is the program's own, but the file may have gone since.
  if (is_existing_file(path)) run_shell_action(app, LaunchAction{std::move(path), std::move(kind)});
  return true;
}

void on_notification_action(const AppHandle& app, std::string_view action, const NotificationExtras& extras) {
  if (on_clip_action(app, action, extras)) return;
  auto reveal = extras.find(std::string(platform::kRevealExtra));
  if (action != platform::kDefaultAction || reveal == extras.end()) return;
  reveal_for_click(app, std::filesystem::path(reveal->second));
}

std::shared_ptr<NotificationActions> clip_notification_actions() {
  return std::make_shared<ClipNotificationActions>();
}

}  // namespace brova::actions
