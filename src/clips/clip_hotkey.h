#pragma once
// The clip hotkey: the settings' hotkey text registered as the system-wide
// key combination that saves a clip from inside a game.
#include <string_view>

#include "clips/clips_error.h"
#include "core/app.h"
#include "core/result.h"
#include "platform/global_hotkey.h"

namespace brova::clips {

// The key combination of a hotkey text; hotkey_invalid when the text is no
// usable hotkey.
Result<platform::HotkeyChord, ClipsError> hotkey_chord(std::string_view text);

// Registers `text` in place of the registered hotkey: hotkey_invalid for a
// text that does not parse, hotkey_taken when the system refuses it. On
// either error the hotkey registered before stays registered.
std::optional<ClipsError> register_hotkey(platform::GlobalHotkey& keys, std::string_view text);
void unregister_hotkey(platform::GlobalHotkey& keys);

// The hotkey's handler: a press starts a save on the run time (its outcome
// reaches the user through the save's own feedback); a release does nothing.
void on_hotkey(const AppHandle& app, bool pressed);

// Sets the recorder's apply_hotkey hook to drive `keys`: the settings' hotkey
// while the recorder is on, none while it is off. Without keys (no display)
// an enabled recorder's hotkey is refused.
void install_clip_hotkey(const AppHandle& app, std::shared_ptr<platform::GlobalHotkey> keys);

}  // namespace brova::clips
