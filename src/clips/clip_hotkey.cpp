/*
 * Connects the hotkey text in the settings to the system-wide key grab and starts a save when the
 * key is pressed. The installed hook runs with the current settings and either grabs, releases or
 * reports an error.
 */
#include "clips/clip_hotkey.h"

#include "clips/clip_save.h"
#include "clips/clips_state.h"
#include "settings/hotkey.h"

namespace brova::clips {

Result<platform::HotkeyChord, ClipsError> hotkey_chord(std::string_view text) {
  auto shortcut = parse_hotkey(text);
  if (!shortcut) return Err{ClipsError(ClipsErrorCode::hotkey_invalid)};
  const auto& m = shortcut->modifiers;
  // The fields are filled by position, so this order must match the declaration of HotkeyChord.
  return platform::HotkeyChord{m.alt, m.control, m.shift, m.super, shortcut->key};
}

std::optional<ClipsError> register_hotkey(platform::GlobalHotkey& keys, std::string_view text) {
  auto chord = hotkey_chord(text);
  // Parsing comes before the grab, so a bad text returns without touching the current grab.
  if (!chord) return chord.error();
  if (!keys.grab(*chord)) return ClipsError(ClipsErrorCode::hotkey_taken);
  return std::nullopt;
}

void unregister_hotkey(platform::GlobalHotkey& keys) { keys.release(); }

void on_hotkey(const AppHandle& app, bool pressed) {
  if (!pressed || !app) return;
  auto clips = app->try_state<Clips>();
  if (!clips) return;
  // The save runs as a spawned task, so the key handler returns without waiting for it.
  app->runtime().spawn([clips] { save_clip_task(clips); }, "brova-clip-save");
}

void install_clip_hotkey(const AppHandle& app, std::shared_ptr<platform::GlobalHotkey> keys) {
  desktop_hooks(app).apply_hotkey = [keys](const ClipsSettings& settings) -> std::optional<ClipsError> {
    if (!keys) {
      if (!settings.enabled) return std::nullopt;
      // Even without keys, a malformed text is reported as invalid rather than taken.
      if (auto chord = hotkey_chord(settings.hotkey); !chord) return chord.error();
      return ClipsError(ClipsErrorCode::hotkey_taken);
    }
    if (!settings.enabled) {
      unregister_hotkey(*keys);
      return std::nullopt;
    }
    return register_hotkey(*keys, settings.hotkey);
  };
}

}  // namespace brova::clips
