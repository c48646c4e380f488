#pragma once
// What the user sees and hears after a save, without the program's window:
// a chime, and either the overlay card or a desktop notification whose
// buttons trim the clip or compress it for Discord.
#include <string>
#include <string_view>
#include <vector>

#include "clips/clip_names.h"
#include "clips/clips_error.h"
#include "core/app.h"
#include "locale/locale.h"
#include "platform/notifier.h"
#include "settings/settings.h"

namespace brova::clips {

// The action type of a saved clip's notification and its buttons.
inline constexpr std::string_view kClipSavedActionType = "brova-clip-saved";
inline constexpr std::string_view kClipTrimAction = "clip-trim";
inline constexpr std::string_view kClipDiscordAction = "clip-discord";
// The extra naming the clip file the buttons work on.
inline constexpr std::string_view kClipExtra = "clip";

struct ClipNotificationTexts {
  std::string title;
  std::string body;
  bool operator==(const ClipNotificationTexts&) const = default;
};

// A clip's length in whole seconds, halves away from zero; negative and
// not-a-number give 0, values past the range the largest one.
std::string clip_seconds_text(double duration_s);

ClipNotificationTexts clip_saved_texts(LocaleLanguage language, const ClipRecord& record);
// The failure's locale key in `language`; a carried text that no table has
// stays as it is.
ClipNotificationTexts clip_failed_texts(LocaleLanguage language, const ClipsError& error);

// "clip-trim" and "clip-discord" with their titles, in that order.
std::vector<platform::NotificationButton> clip_notification_buttons(LocaleLanguage language);

// Chime when `sound` is on; then the overlay card when `overlay` is on,
// else the notification (failures to show it are ignored). Runs on the
// save's thread and waits for nothing.
void notify_clip_saved(const AppHandle& app, const ClipRecord& record, const ClipsSettings& settings);
void notify_clip_failed(const AppHandle& app, const ClipsError& error, const ClipsSettings& settings);

}  // namespace brova::clips
