/*
 * Tells the user how a clip save ended, with an optional chime followed by either the overlay card
 * or a desktop notification. Both notify functions take the native language, build their texts
 * from the locale tables and return early once the overlay is used. The player and the notifier
 * are looked up in the app's state at each call, and a missing one is skipped silently.
 */
#include "clips/clip_feedback.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "clips/chimes.h"
#include "clips/clip_overlay.h"
#include "locale/keyed_text.h"
#include "platform/sound_player.h"

namespace brova::clips {
namespace {

void play(const AppHandle& app, const WavImage& chime) {
  if (auto player = app->try_state<platform::SoundPlayer>()) player->play(chime);
}

void show_notification(const AppHandle& app, platform::DesktopNotification notification) {
  if (auto notifier = app->try_state<platform::Notifier>()) (void)notifier->show(std::move(notification));
}

}  // namespace

std::string clip_seconds_text(double duration_s) {
  const double rounded = std::round(duration_s);  // halves away from zero
  // Negative values must also end here, since casting them to an unsigned integer is undefined. A
  // length of 0.4 rounds to "0", and 2.5 comes out as "3".
  if (!(rounded > 0)) return "0";                 // also not-a-number
  // 2^64 is the first double past the range.
  if (rounded >= 18446744073709551616.0) return std::to_string(std::numeric_limits<std::uint64_t>::max());
  return std::to_string(static_cast<std::uint64_t>(rounded));
}

ClipNotificationTexts clip_saved_texts(LocaleLanguage language, const ClipRecord& record) {
  std::string title = tr_or_key(language, "clips.notify.saved_title");
  // An HEVC clip gets its own body text, which is given the name but no length.
  if (record.hevc) return {std::move(title), tr_or_key(language, "clips.notify.saved_body_hevc", {{"name", record.name}})};
  const std::string seconds = clip_seconds_text(record.duration_s);
  return {std::move(title),
          tr_or_key(language, "clips.notify.saved_body", {{"name", record.name}, {"seconds", seconds}})};
}

ClipNotificationTexts clip_failed_texts(LocaleLanguage language, const ClipsError& error) {
  // The error's key doubles as the fallback body: when the lookup finds no text for it, the key
  // itself is shown.
  const std::string key = clips_error_key(error);
  return {tr_or_key(language, "clips.notify.failed_title"), tr_keyed(language, key).value_or(key)};
}

// The identifiers are fixed constants and only the titles follow the language, so code that
// handles a button can compare identifiers whatever the language.
std::vector<platform::NotificationButton> clip_notification_buttons(LocaleLanguage language) {
  return {{std::string(kClipTrimAction), tr_or_key(language, "clips.notify.trim")},
          {std::string(kClipDiscordAction), tr_or_key(language, "clips.notify.discord")}};
}

void notify_clip_saved(const AppHandle& app, const ClipRecord& record, const ClipsSettings& settings) {
  const LocaleLanguage language = native_language();
  if (settings.sound) play(app, chime_saved());
  if (settings.overlay) {
    const std::string seconds = clip_seconds_text(record.duration_s);
    // The card is given only the length, not the clip's name, and it makes no distinction for
    // HEVC. The last field is true for a saved clip and false for a failed one.
    show_overlay(app, {tr_or_key(language, "clips.notify.saved_title"),
                       tr_or_key(language, "clips.overlay.saved_detail", {{"seconds", seconds}}), true});
    return;
  }
  auto texts = clip_saved_texts(language, record);
  platform::DesktopNotification notification{std::move(texts.title), std::move(texts.body), {}, {}};
  // The action type and the clip path are set only on the saved notification; the failure one
  // carries just its texts.
  notification.action_type = kClipSavedActionType;
  notification.extras.emplace(kClipExtra, record.path);
  // The same path goes in twice, under the clip's own key and under the platform's reveal key.
  notification.extras.emplace(platform::kRevealExtra, record.path);
  show_notification(app, std::move(notification));
}

void notify_clip_failed(const AppHandle& app, const ClipsError& error, const ClipsSettings& settings) {
  auto texts = clip_failed_texts(native_language(), error);
  if (settings.sound) play(app, chime_failed());
  if (settings.overlay) {
    show_overlay(app, {std::move(texts.title), std::move(texts.body), false});
    return;
  }
  show_notification(app, {std::move(texts.title), std::move(texts.body), {}, {}});
}

}  // namespace brova::clips
